/*
 * Stands in for the Windows module calls on top of dlopen, dlsym and dlclose. A failure stores the
 * loader's text per thread in t_loadError, then Fail sets the last error and reports both, so the
 * text must be in place before Fail runs.
 */
#include "xplat/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

thread_local std::string t_loadError;

void Fail(int32_t code, const char* apiName) {
  xcore_setLastError(code);
  XCORE_API_ERROR(apiName);
  XCORE_REPORT("%s", t_loadError.c_str());
}

}  // namespace

void* xcore_loadLibrary(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  // Clears an older message, so that the text read after a failure belongs to this call.
  dlerror();
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* text = dlerror();
    t_loadError = text != nullptr ? text : "";
    // A bare name is searched for; only the loader's text tells whether it was found.
    struct stat st {};
    // A path with a slash that exists but does not load, such as a folder, gives 193; a missing
    // one gives 126.
    bool found = std::strchr(path, '/') != nullptr
                     ? ::stat(path, &st) == 0
                     : t_loadError.find("No such file") == std::string::npos;
    Fail(found ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND, "LoadLibraryW");
    return nullptr;
  }
  t_loadError.clear();
  return module;
}

void* xplat_loadModule(const char* path) {
  // Null and empty paths pass through, as xcore_loadLibrary returns null for them without a
  // report.
  if (path != nullptr && *path != '\0' && *path != '/') {
    t_loadError = std::string(path) + ": not an absolute path, not loaded";
    Fail(ERROR_MOD_NOT_FOUND, "LoadLibraryW");
    return nullptr;
  }
  return xcore_loadLibrary(path);
}

void* xcore_getProcAddress(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  dlerror();
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) {
    const char* text = dlerror();
    t_loadError = text != nullptr ? text : "";
    Fail(ERROR_PROC_NOT_FOUND, "GetProcAddress");
    return nullptr;
  }
  return symbol;
}

void xcore_freeLibrary(void* module) {
  if (module != nullptr) dlclose(module);
}

const char* xplat_loadError() {
  return t_loadError.c_str();
}
