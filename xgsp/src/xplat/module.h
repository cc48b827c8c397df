// Loading shared modules (.so files), standing in for LoadLibraryW,
// GetProcAddress and FreeLibrary.
//
// A token back-end loads its module and looks up the interface's entry points:
//   void* module = xplat_loadModule(path);
//   if (module == nullptr) ...;  // reported already; xplat_loadError() says why
//   auto* getList = reinterpret_cast<CK_C_GetFunctionList>(
//       xcore_getProcAddress(module, "C_GetFunctionList"));
//   ...
//   xcore_freeLibrary(module);
#pragma once

#include <cstdint>

#include "xcore/unique_free.h"

// Windows numbers the stand-in last error takes on a failure.
inline constexpr int32_t ERROR_MOD_NOT_FOUND = 126;   // no such file
inline constexpr int32_t ERROR_PROC_NOT_FOUND = 127;  // no such symbol
inline constexpr int32_t ERROR_BAD_EXE_FORMAT = 193;  // the file does not load

// Loads the module at path (an ANSI text; a name without a slash is searched
// for as the dynamic loader searches). The module's symbols stay private to it
// and are bound at once. Null for a missing or empty path or a module that
// does not load; the failure is reported as a failed "LoadLibraryW" with the
// stand-in last error set to one of the numbers above.
void* xcore_loadLibrary(const char* path);

// Loads a token module named by the registry. Only an absolute path is
// loaded: a relative one would pick whatever file the working folder or the
// loader's search path offers. A relative path returns null without loading,
// reported as a failed "LoadLibraryW" with the stand-in last error 126 and
// xplat_loadError() saying why; anything else is xcore_loadLibrary(path).
void* xplat_loadModule(const char* path);

// The address of the exported symbol name, or null (reported as a failed
// "GetProcAddress", last error 127) when the module has none.
void* xcore_getProcAddress(void* module, const char* name);

// Unloads a module from xcore_loadLibrary; null is ignored.
void xcore_freeLibrary(void* module);
// Owner of a module from xcore_loadLibrary or xplat_loadModule.
using ModuleOwner = UniqueFree<void, xcore_freeLibrary>;

// The dynamic loader's text for the calling thread's last failure of the two
// functions above ("" when there was none).
const char* xplat_loadError();
