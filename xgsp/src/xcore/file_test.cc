#include "xcore/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

TEST(FileLoad, ContentIsFollowedByAZeroByte) {
  wydtest::TempDir dir;
  const std::string cases[] = {"x", std::string("bin\0ary\xff", 8), std::string(70000, 'q')};
  for (const auto& content : cases) {
    std::string path = dir.File("f");
    wydtest::WriteFile(path, content);
    uint8_t* out = nullptr;
    ASSERT_EQ(xcore_file_load(path.c_str(), &out), static_cast<int32_t>(content.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), content.size()), content);
    EXPECT_EQ(out[content.size()], 0);
    xcore_free(out);
  }
}

TEST(FileLoad, Failures) {
  wydtest::TempDir dir;
  std::string empty = dir.File("empty"), locked = dir.File("locked");
  wydtest::WriteFile(empty, "");
  wydtest::WriteFile(locked, "secret");
  ::chmod(locked.c_str(), 0);
  uint8_t sentinel = 0;
  struct Case {
    std::string path;
    int32_t code;
    bool skip;
  } cases[] = {
      {empty, 0, false},  // nothing allocated, out untouched
      {dir.File("missing"), XCORE_ERR_FILE_MISSING, false},
      {locked, XCORE_ERR_FILE_OPEN, ::geteuid() == 0},  // root reads anything
      {dir.path(), XCORE_ERR_FILE_READ, false},         // a folder has a size but no bytes
  };
  for (const auto& c : cases) {
    if (c.skip) continue;
    uint8_t* out = &sentinel;
    int32_t rc = xcore_file_load(c.path.c_str(), &out);
    EXPECT_EQ(rc, c.code) << c.path;
    if (c.code == XCORE_ERR_FILE_READ) {
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_EQ(out, &sentinel) << c.path;
    }
  }
  uint8_t* out = nullptr;
  EXPECT_EQ(xcore_file_load(nullptr, &out), XCORE_ERR_ARG);
}

}  // namespace
