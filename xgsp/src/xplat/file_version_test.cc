#include "xplat/file_version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using Text = std::shared_ptr<const std::string>;

// Times of files written just now are not trusted; a second later they are.
void Settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// Puts the file's modification time back to what it was, as a copy that keeps
// times or a clock that did not tick would leave it.
void RestoreTimes(const std::string& path, const struct stat& before) {
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class VersionedCacheTest : public testing::Test {
 protected:
  Text Get() {
    return cache_.Get(path_, [this](const std::string& path, bool*) -> Text {
      ++loads_;
      std::ifstream in(path);
      if (!in) return nullptr;
      return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                 std::istreambuf_iterator<char>());
    });
  }
  std::string Value() {
    Text text = Get();
    return text == nullptr ? "(none)" : *text;
  }

  wydtest::TempDir dir_;
  std::string path_ = dir_.File("origins");
  VersionedCache<Text> cache_;
  int loads_ = 0;
};

// Each change below keeps the file's size and puts its modification time
// back: the change time and inode still tell the versions apart.
TEST_F(VersionedCacheTest, HoldsASettledFileAndSeesEveryChange) {
  wydtest::WriteFile(path_, "one");
  EXPECT_EQ(Value(), "one");
  EXPECT_EQ(Value(), "one");
  EXPECT_EQ(loads_, 2);  // written within the second: read every time
  Settle();
  EXPECT_EQ(Value(), "one");
  EXPECT_EQ(Value(), "one");
  EXPECT_EQ(loads_, 3);  // settled: held

  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  wydtest::WriteFile(path_, "two");  // rewritten in place
  RestoreTimes(path_, before);
  EXPECT_EQ(Value(), "two");

  Settle();
  EXPECT_EQ(Value(), "two");
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  std::string next = dir_.File("next");
  wydtest::WriteFile(next, "six");  // replaced by a rename
  RestoreTimes(next, before);
  ASSERT_EQ(std::rename(next.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Value(), "six");

  Settle();
  EXPECT_EQ(Value(), "six");
  std::remove(path_.c_str());
  EXPECT_EQ(Value(), "(none)");
  wydtest::WriteFile(path_, "ten");
  EXPECT_EQ(Value(), "ten");
}

TEST_F(VersionedCacheTest, ValueLoadedWithKeepFalseIsNeverHeld) {
  wydtest::WriteFile(path_, "one");
  Settle();
  auto partial = [this](const std::string&, bool* keep) -> Text {
    ++loads_;
    *keep = false;
    return std::make_shared<const std::string>("partial");
  };
  EXPECT_EQ(*cache_.Get(path_, partial), "partial");
  EXPECT_EQ(*cache_.Get(path_, partial), "partial");
  EXPECT_EQ(loads_, 2);
}

}  // namespace
