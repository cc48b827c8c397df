// The log file as xcore_log_write meets it on disk.
#include "xcore/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

class LogFileTest : public testing::Test {
 protected:
  // Call once per test: TearDown frees only the log opened last.
  LogFile* Open(const std::string& path) {
    // A limit of 1 KiB keeps the file for the size test small.
    log_ = xcore_log_new(path.c_str(), 1);
    return log_;
  }
  void TearDown() override { xcore_log_free(log_); }

  wydtest::TempDir dir_;
  LogFile* log_ = nullptr;
};

TEST_F(LogFileTest, NewFileIsTheUsersAlone) {
  std::string path = dir_.File("log.txt");
  // With the umask cleared, the mode on disk is the one passed to open. Under a umask of 077 even
  // a requested 0666 would read back as 0600.
  mode_t saved = ::umask(0);
  EXPECT_EQ(xcore_log_write(Open(path), XCORE_LOG_INF, "first"), 0);
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(wydtest::ReadFile(path).find("] first\n"), std::string::npos);
}

TEST_F(LogFileTest, ALinkIsNotFollowed) {
  wydtest::TempDir outside;
  std::string target = outside.File("precious");
  wydtest::WriteFile(target, "keep me");
  std::string path = dir_.File("log.txt");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // The call returns 0 even though the line is dropped, so only the target's content can show the
  // outcome.
  EXPECT_EQ(xcore_log_write(Open(path), XCORE_LOG_ERR, "lost"), 0);
  EXPECT_EQ(wydtest::ReadFile(target), "keep me");
}

// A FIFO named as the log neither receives lines nor holds the writer, with or
// without a reader at its other end.
TEST_F(LogFileTest, AFifoLosesTheLineWithoutWaiting) {
  std::string path = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  Open(path);

  // The write runs in a child, so that blocking would end the child through the alarm and not hang
  // the test run.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a writer that blocks is killed, and the test fails
    ::_exit(xcore_log_write(log_, XCORE_LOG_INF, "no reader") == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // O_NONBLOCK lets the reader open without waiting for a writer. With a reader present the log's
  // own open can succeed, so this case depends on the regular file check.
  int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(xcore_log_write(log_, XCORE_LOG_INF, "with a reader"), 0);
  char buffer[256];
  // 0 means end of file and -1 an error; either way no byte arrived.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "the line went into the FIFO";
  ::close(reader);
}

TEST_F(LogFileTest, AnOversizedFileIsEmptiedFirst) {
  std::string path = dir_.File("log.txt");
  // One byte over the limit of 1024; a file of exactly 1024 bytes would be kept and appended to.
  wydtest::WriteFile(path, std::string(1025, 'x'));
  EXPECT_EQ(xcore_log_write(Open(path), XCORE_LOG_ERR, "alone"), 0);
  std::string content = wydtest::ReadFile(path);
  EXPECT_EQ(content.find('x'), std::string::npos) << content;
  EXPECT_NE(content.find("[ERR]"), std::string::npos) << content;
}

}  // namespace
