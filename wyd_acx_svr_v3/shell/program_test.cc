// The built program as a user starts it: one shell per session (a second
// start leaves at once, a start after the first was killed runs), the shell
// and --headless without a display, and the autostart entry checked by
// desktop-file-validate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "wyd_acx_svr_v3/shell/autostart.h"

namespace {

using namespace std::chrono_literals;
using wydtest::ShellQuote;

uint16_t EphemeralPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The program started with args in a session of its own: HOME, the data home,
// the runtime and config folders all in dir; offscreen Qt.
class Started {
 public:
  Started(const wydtest::TempDir& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = {
        "HOME=" + dir.path(),
        "WYD_ACX_HOME=" + dir.File("home"),
        "WYD_ACX_SYSCONF_DIR=" + dir.File("etc"),
        "XDG_RUNTIME_DIR=" + dir.File("run"),
        "XDG_CONFIG_HOME=" + dir.File("config"),
        "PATH=/usr/bin:/bin",
        "LC_ALL=C.UTF-8",
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::filesystem::create_directories(dir.File("run"));
    std::filesystem::permissions(dir.File("run"), std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {SVR_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = dir.File("stderr-" + std::to_string(counter_++));
    errPath_ = err;
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, SVR_PROGRAM, &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Started() { Stop(SIGKILL); }

  // The exit status once it ended within limit; -1 when still running, -2
  // when it did not end normally.
  int Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  int Stop(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait(10s);
  }
  std::string Errors() const { return wydtest::ReadFile(errPath_); }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string errPath_;
};

// Whether the service answers Xii_GetVersion on port within 20 s.
bool Answers(uint16_t port) {
  for (int i = 0; i < 2000; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string request =
          "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 22\r\n\r\nmethod=Xii_GetVersion&";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      std::string reply;
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
      ::close(fd);
      return wydtest::ReplyField(reply.substr(reply.find("\r\n\r\n") + 4), "err") == "0";
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string Ports(uint16_t port) {
  return "WYD_ACX_PORTS=" + std::to_string(port) + "," + std::to_string(EphemeralPort());
}

TEST(ShellProgramTest, SecondStartLeavesAtOnceAndAKilledFirstFreesTheLock) {
  wydtest::TempDir dir;
  uint16_t port = EphemeralPort();
  Started first(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(port)});
  ASSERT_TRUE(Answers(port)) << first.Errors();

  Started second(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(EphemeralPort())});
  EXPECT_EQ(second.Wait(10s), 0);
  EXPECT_EQ(second.Errors().find("listens"), std::string::npos);
  EXPECT_EQ(first.Wait(0ms), -1) << "the first keeps running";

  EXPECT_EQ(first.Stop(SIGKILL), -2);
  uint16_t next = EphemeralPort();
  Started third(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(next)});
  EXPECT_TRUE(Answers(next)) << third.Errors();
  EXPECT_EQ(third.Wait(0ms), -1);
  // SIGTERM: an orderly stop, exit 0.
  EXPECT_EQ(third.Stop(SIGTERM), 0) << third.Errors();
}

TEST(ShellProgramTest, BindFailureEndsTheShell) {
  wydtest::TempDir dir;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  std::string taken = std::to_string(ntohs(a.sin_port));
  // The ERROR box is shown; closing it ends the process with 1. Offscreen
  // nobody closes it, so the test only sees that the service never answers
  // and that SIGTERM still ends the shell with the box open.
  Started shell(dir, {}, {"QT_QPA_PLATFORM=offscreen", "WYD_ACX_PORTS=" + taken + "," + taken});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(shell.Stop(SIGTERM), 1) << shell.Errors();
  ::close(fd);
}

TEST(ShellProgramTest, WithoutADisplay) {
  wydtest::TempDir dir;
  Started shell(dir, {});
  EXPECT_EQ(shell.Wait(10s), 1);
  EXPECT_NE(shell.Errors().find("--headless"), std::string::npos) << shell.Errors();

  // --headless needs no display and never starts Qt.
  uint16_t port = EphemeralPort();
  Started headless(dir, {"--headless"}, {Ports(port)});
  EXPECT_TRUE(Answers(port)) << headless.Errors();
  Started another(dir, {"--headless"}, {Ports(EphemeralPort())});  // no lock taken
  EXPECT_EQ(another.Wait(300ms), -1) << another.Errors();
  EXPECT_EQ(headless.Stop(SIGTERM), 0);
  EXPECT_EQ(another.Stop(SIGTERM), 0);
}

TEST(ShellProgramTest, AutostartEntry) {
  wydtest::TempDir dir;
  std::string entry = dir.File("config/autostart/wyd_acx_svr_v3.desktop");
  Started on(dir, {"autostart", "on"});
  ASSERT_EQ(on.Wait(10s), 0) << on.Errors();
  std::string text = wydtest::ReadFile(entry);
  EXPECT_NE(text.find("\nExec=\"" + std::string(SVR_PROGRAM) + "\"\n"), std::string::npos) << text;
  wydtest::CommandRun valid = wydtest::RunCommand("desktop-file-validate " + ShellQuote(entry));
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "");

  Started off(dir, {"autostart", "off"});
  EXPECT_EQ(off.Wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(entry));
  Started bad(dir, {"autostart", "maybe"});
  EXPECT_EQ(bad.Wait(10s), 2);
}

// Paths with the characters the Exec rules reserve still validate.
TEST(ShellProgramTest, ExecQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/wyd_acx_svr_v3", "\"/usr/bin/wyd_acx_svr_v3\""},
      {"/opt/my apps/wyd", "\"/opt/my apps/wyd\""},
      {"/opt/a\"b`c$d/wyd", "\"/opt/a\\\\\"b\\\\`c\\\\$d/wyd\""},
      {"/opt/back\\slash/wyd", "\"/opt/back\\\\\\\\slash/wyd\""},
      {"/opt/100%/wyd", "\"/opt/100%%/wyd\""},
      {"/opt/签名/wyd", "\"/opt/签名/wyd\""},
  };
  wydtest::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(DesktopExecValue(c.path), c.exec) << c.path;
    std::string file = dir.File("entry.desktop");
    wydtest::WriteFile(file, AutostartEntry(c.path));
    wydtest::CommandRun valid = wydtest::RunCommand("desktop-file-validate " + ShellQuote(file));
    EXPECT_EQ(valid.status, 0) << c.path << ": " << valid.output;
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
