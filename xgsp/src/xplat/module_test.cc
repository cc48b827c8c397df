#include "xplat/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

// The file the C library was loaded from: a real module every machine has.
std::string LibcPath() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &info), 0);
  return info.dli_fname;
}

class ModuleTest : public testing::Test {
 protected:
  wydtest::ReportCapture reports_;
};

TEST_F(ModuleTest, LoadsAndFindsSymbols) {
  // One absolute path and one bare name, to cover both the direct open and the loader's search.
  for (const std::string& path : {LibcPath(), std::string("libm.so.6")}) {
    void* module = xcore_loadLibrary(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    EXPECT_NE(xcore_getProcAddress(module, path == "libm.so.6" ? "cos" : "strlen"), nullptr);
    EXPECT_EQ(xcore_getProcAddress(module, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(xcore_getLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(std::string(xplat_loadError()).find("no_such_symbol_here"), std::string::npos);
    xcore_freeLibrary(module);
  }
  ASSERT_FALSE(reports_.lines().empty());
  // The first captured line comes from the failed symbol lookup, as the load and the lookup before
  // it succeeded and reported nothing.
  EXPECT_NE(reports_.lines()[0].find("127, GetProcAddress"), std::string::npos)
      << reports_.lines()[0];
}

TEST_F(ModuleTest, FailuresCarryTheReason) {
  wydtest::TempDir dir;
  std::string text = dir.File("not-a-module.so");
  wydtest::WriteFile(text, "plain text");
  // The first two are missing, once by path and once by search; the last two exist but are not
  // modules, a text file and a folder.
  struct Case {
    std::string path;
    int32_t lastError;
  } cases[] = {
      {dir.File("missing.so"), ERROR_MOD_NOT_FOUND},
      {"libwyd-no-such-module.so", ERROR_MOD_NOT_FOUND},
      {text, ERROR_BAD_EXE_FORMAT},
      {dir.path(), ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    EXPECT_EQ(xcore_loadLibrary(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(xcore_getLastError(), c.lastError) << c.path;
    EXPECT_STRNE(xplat_loadError(), "") << c.path;
    // One line for the failed call and its number, one for the loader's text.
    ASSERT_EQ(reports_.lines().size(), 2u);
    EXPECT_NE(reports_.lines()[0].find(std::to_string(c.lastError) + ", LoadLibraryW"),
              std::string::npos)
        << reports_.lines()[0];
  }
  reports_.Clear();
  // An empty or null path is no failed load: it returns null and leaves the log empty.
  EXPECT_EQ(xcore_loadLibrary(""), nullptr);
  EXPECT_EQ(xcore_loadLibrary(nullptr), nullptr);
  EXPECT_TRUE(reports_.lines().empty());
  xcore_freeLibrary(nullptr);
}

// A module path from the registry must be absolute: a relative one could load
// a file planted in the working folder.
TEST_F(ModuleTest, TokenModulesLoadOnlyFromAbsolutePaths) {
  wydtest::TempDir dir;
  std::string libc = LibcPath();
  // The link leads to a real library, so a refusal below cannot come from a broken file.
  ASSERT_EQ(::symlink(libc.c_str(), dir.File("planted.so").c_str()), 0);
  std::string saved = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // A bare name, a path from the working folder, and a library that the loader's search would
  // find.
  for (const char* path : {"planted.so", "./planted.so", "libm.so.6"}) {
    reports_.Clear();
    EXPECT_EQ(xplat_loadModule(path), nullptr) << path;
    EXPECT_EQ(xcore_getLastError(), ERROR_MOD_NOT_FOUND) << path;
    EXPECT_NE(std::string(xplat_loadError()).find("not an absolute path"), std::string::npos);
    ASSERT_EQ(reports_.lines().size(), 2u) << path;
    EXPECT_NE(reports_.lines()[0].find("126, LoadLibraryW"), std::string::npos)
        << reports_.lines()[0];
  }
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  // The same link loads by its absolute path, which shows that the form of the path decided.
  void* module = xplat_loadModule(dir.File("planted.so").c_str());
  EXPECT_NE(module, nullptr);
  xcore_freeLibrary(module);
  EXPECT_EQ(xplat_loadModule(""), nullptr);
  EXPECT_EQ(xplat_loadModule(nullptr), nullptr);
}

}  // namespace
