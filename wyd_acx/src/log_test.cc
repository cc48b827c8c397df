#include "wyd_acx/src/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

using wydtest::ReadFile;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string all = ReadFile(path), line;
  for (char c : all) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  EXPECT_TRUE(line.empty()) << "every line ends with a line feed";
  return lines;
}

class LogTest : public testing::Test {
 protected:
  void TearDown() override { wyd_acx_unsetLog(); }
  wydtest::TempDir dir_;
};

TEST_F(LogTest, NothingWrittenBeforeALogIsSet) {
  wyd_acx_unsetLog();
  EXPECT_FALSE(wyd_acx_logOn());
  wyd_acx_logInfo("hello %d", 1);
  XCORE_REPORT("lib %s", "x");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(LogTest, LineFormat) {
  std::string path = dir_.File("a.log");
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  wyd_acx_logInfo("start %s", "Sign");
  wyd_acx_logError("code %d", -3);
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  std::string pid = std::to_string(::getpid());
  std::regex stamp(R"(\[\d{4}/\d\d/\d\d_\d\d:\d\d:\d\d\])");
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex("\\[" + pid + R"(\] \[INF\] \[[0-9/_:]+\] start Sign)")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[0], stamp));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+\] \[ERR\] \[[0-9/_:]+\] code -3)")))
      << lines[1];
}

TEST_F(LogTest, LibraryReportsAreLiteralAndCarryTheirSource) {
  std::string path = dir_.File("b.log");
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  xcore_log_report("src.cc", 42, "%s", "50%s done");
  xcore_setLastError(static_cast<int32_t>(0x80090016u));
  xcore_log_apiError("CryptSignHash", "w.cc", 7);
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] (src.cc 42)50%s done"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] (w.cc 7) -2146893802, CryptSignHash"), std::string::npos) << lines[1];
}

TEST_F(LogTest, SizeLimitEmptiesOnlyPastTheLimit) {
  std::string path = dir_.File("c.log");
  wydtest::WriteFile(path, std::string(1024, 'x'));
  LogFile* log = xcore_log_new(path.c_str(), 1);
  ASSERT_EQ(xcore_log_write(log, XCORE_LOG_INF, ""), 0);
  std::string after = ReadFile(path);
  EXPECT_EQ(after.substr(0, 1024), std::string(1024, 'x')) << "exactly 1024 bytes is kept";
  ASSERT_GT(after.size(), 1025u);
  ASSERT_EQ(xcore_log_write(log, XCORE_LOG_INF, "alone"), 0);
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("alone"), std::string::npos);
  xcore_log_free(log);
}

TEST_F(LogTest, LevelsAndMissingLog) {
  std::string path = dir_.File("d.log");
  LogFile* log = xcore_log_new(path.c_str(), 0);
  EXPECT_EQ(xcore_log_write(log, 0, "x"), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_log_write(log, 4, "x"), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_log_write(nullptr, 1, "x"), XCORE_ERR_ARG);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(xcore_log_write(log, XCORE_LOG_WAR, "w"), 0);
  EXPECT_NE(ReadFile(path).find("[WAR]"), std::string::npos);
  xcore_log_free(log);
  EXPECT_EQ(xcore_log_new("", 0), nullptr);
  EXPECT_EQ(xcore_log_new(nullptr, 0), nullptr);
}

TEST_F(LogTest, EmptyPathKeepsThePreviousLog) {
  std::string path = dir_.File("e.log");
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  EXPECT_TRUE(wyd_acx_logOn());
  EXPECT_EQ(wyd_acx_setLog("", 0), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_setLog(nullptr, 0), WYD_ERR_ARG);
  EXPECT_TRUE(wyd_acx_logOn());
  wyd_acx_logInfo("still here");
  EXPECT_EQ(Lines(path).size(), 1u);
}

TEST_F(LogTest, LongPathIsCutAndLongTextIsWhole) {
  // A path of 300 characters: only its first 255 name the file.
  std::string dir = dir_.path() + "/";
  std::string name(300 - dir.size(), 'n');
  std::string cut = (dir + name).substr(0, 255);
  ASSERT_EQ(wyd_acx_setLog((dir + name).c_str(), 0), 0);
  std::string text(5000, 'y');
  wyd_acx_logInfo("%s", text.c_str());
  auto lines = Lines(cut);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(text), std::string::npos);
}

TEST_F(LogTest, UnwritableFileLosesTheLineQuietly) {
  ASSERT_EQ(wyd_acx_setLog(dir_.File("missing/dir/f.log").c_str(), 0), 0);
  wyd_acx_logInfo("lost");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

}  // namespace
