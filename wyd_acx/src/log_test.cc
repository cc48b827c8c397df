/*
 * Exercises the engine log against real files in a temporary folder. The wyd_acx calls open, write
 * and close the one log the process shares, while some tests use xcore_log_new and xcore_log_write
 * directly to see return codes that the wyd_acx writers drop. Lines then reads the file back for
 * comparison. Because the current log outlives a test body, the fixture closes it after each test;
 * a LogFile made directly is freed by its own test.
 */
#include "wyd_acx/src/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

using wydtest::ReadFile;

// Text after the last line feed is not returned but fails the test: "a\nb" yields one line plus a
// failure, "a\nb\n" yields two lines.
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
  // The fatal ASSERT form returns without a value, so it would not compile in a function that
  // returns a vector.
  EXPECT_TRUE(line.empty()) << "every line ends with a line feed";
  return lines;
}

class LogTest : public testing::Test {
 protected:
  // Runs before dir_ is destroyed, so the log is closed while its folder object still exists.
  void TearDown() override { wyd_acx_unsetLog(); }
  wydtest::TempDir dir_;
};

TEST_F(LogTest, NothingWrittenBeforeALogIsSet) {
  wyd_acx_unsetLog();
  EXPECT_FALSE(wyd_acx_logOn());
  wyd_acx_logInfo("hello %d", 1);
  // Closing a log leaves the library sink installed, so after an earlier test this report may
  // still reach the engine; it is dropped there because no log is current.
  XCORE_REPORT("lib %s", "x");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(LogTest, LineFormat) {
  std::string path = dir_.File("a.log");
  // A limit of 0 selects the default of 102400 KiB, so neither entry can be lost to the size
  // limit.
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
  // The full match above accepts any run of digits, slashes, underscores and colons as the time;
  // this search pins down its exact shape.
  EXPECT_TRUE(std::regex_search(lines[0], stamp));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+\] \[ERR\] \[[0-9/_:]+\] code -3)")))
      << lines[1];
}

TEST_F(LogTest, LibraryReportsAreLiteralAndCarryTheirSource) {
  std::string path = dir_.File("b.log");
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  // The percent sign sits in the argument, not the format. It must survive a second formatting
  // step in the engine's sink, which passes the text through "%s".
  xcore_log_report("src.cc", 42, "%s", "50%s done");
  // As a signed 32-bit number 0x80090016 is -2146893802, the form the log line is expected to
  // show.
  xcore_setLastError(static_cast<int32_t>(0x80090016u));
  xcore_log_apiError("CryptSignHash", "w.cc", 7);
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] (src.cc 42)50%s done"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] (w.cc 7) -2146893802, CryptSignHash"), std::string::npos) << lines[1];
}

TEST_F(LogTest, SizeLimitEmptiesOnlyPastTheLimit) {
  std::string path = dir_.File("c.log");
  // The limit of 1 KiB is 1024 bytes, so the file starts exactly at the limit. The first write
  // must append; it takes the file past 1024, and the second write must then empty it first,
  // leaving one line.
  wydtest::WriteFile(path, std::string(1024, 'x'));
  LogFile* log = xcore_log_new(path.c_str(), 1);
  ASSERT_EQ(xcore_log_write(log, XCORE_LOG_INF, ""), 0);
  std::string after = ReadFile(path);
  EXPECT_EQ(after.substr(0, 1024), std::string(1024, 'x')) << "exactly 1024 bytes is kept";
  // Even an empty text adds an entry prefix and a line feed, so the file grows by more than one
  // byte.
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
  // Levels 0 and 4 are the nearest values on either side of the accepted range.
  EXPECT_EQ(xcore_log_write(log, 0, "x"), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_log_write(log, 4, "x"), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_log_write(nullptr, 1, "x"), XCORE_ERR_ARG);
  // Neither creating the LogFile nor a refused write makes the file; it appears with the first
  // accepted entry.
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
  // The path is checked before the old log is closed, so a refused argument changes nothing.
  EXPECT_EQ(wyd_acx_setLog("", 0), WYD_ERR_ARG);
  EXPECT_EQ(wyd_acx_setLog(nullptr, 0), WYD_ERR_ARG);
  EXPECT_TRUE(wyd_acx_logOn());
  wyd_acx_logInfo("still here");
  EXPECT_EQ(Lines(path).size(), 1u);
}

// A long path names the file whole; one too long for any file is refused,
// rather than cut to name another file.
TEST_F(LogTest, LongPathIsTakenWholeOrRefused) {
  // Two names of 200 and 250 characters each stay below the usual 255-byte limit for one name,
  // while the whole path passes 400.
  std::string folder = dir_.File(std::string(200, 'd'));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::string path = folder + "/" + std::string(250, 'n');
  ASSERT_GT(path.size(), 400u);
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  wyd_acx_logInfo("whole");
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] whole"), std::string::npos);

  // PATH_MAX counts the terminating zero, so a path of PATH_MAX characters is one too long.
  std::string tooLong = folder + "/" + std::string(PATH_MAX - folder.size() - 1, 'n');
  ASSERT_EQ(tooLong.size(), static_cast<size_t>(PATH_MAX));
  EXPECT_EQ(wyd_acx_setLog(tooLong.c_str(), 0), WYD_ERR_LOG_CREATE);
  // Unlike an empty path, this one fails after the previous log was closed, so no log is left
  // open.
  EXPECT_FALSE(wyd_acx_logOn());
  EXPECT_EQ(xcore_log_new(tooLong.c_str(), 0), nullptr);
  LogFile* longest = xcore_log_new(tooLong.substr(0, PATH_MAX - 1).c_str(), 0);
  EXPECT_NE(longest, nullptr);
  xcore_log_free(longest);
}

// Engine texts are never cut, around the sizes the text buffer may take.
TEST_F(LogTest, LongTextsAreWrittenWhole) {
  std::string path = dir_.File("long.log");
  ASSERT_EQ(wyd_acx_setLog(path.c_str(), 0), 0);
  // With the brackets, 2045 gives 2047 characters, the most that fit the 2048-byte line buffer
  // with its zero; 2046 gives 2048 and is the first to need the second formatting pass.
  const size_t lengths[] = {2045, 2046, 4094, 4095, 100000};  // with "<>": 2047, 2048, ...
  for (size_t length : lengths) {
    std::string text(length, 'y');
    // A distinct last character shows that the end of the text arrived, not just enough of its
    // middle.
    text.back() = 'z';
    wyd_acx_logInfo("<%s>", text.c_str());
  }
  auto lines = Lines(path);
  ASSERT_EQ(lines.size(), std::size(lengths));
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string text(lengths[i], 'y');
    text.back() = 'z';
    EXPECT_TRUE(lines[i].ends_with("] <" + text + ">")) << lengths[i];
  }
}

TEST_F(LogTest, UnwritableFileLosesTheLineQuietly) {
  // Opening succeeds although the folder does not exist, because the file is first touched when an
  // entry is written; that write must not create the folder either.
  ASSERT_EQ(wyd_acx_setLog(dir_.File("missing/dir/f.log").c_str(), 0), 0);
  wyd_acx_logInfo("lost");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

}  // namespace
