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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <openssl/evp.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_client.h"
#include "tests/support/xutil_fixtures.h"
#include "wyd_acx_svr_v3/commands/autostart.h"
#include "wyd_acx_svr_v3/shell/test_page.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using shelltest::FreePort;
using shelltest::UrlSafe;
using wydtest::ShellQuote;

constexpr char kPage[] = "https://x.example";

// The program started with args in a session of its own: HOME, the data home,
// the runtime and config folders all in dir; offscreen Qt. The data home has
// an empty tls/ folder, so the shell serves plain HTTP, unless makeIdentity.
class Started {
 public:
  Started(const wydtest::TempDir& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {}, bool makeIdentity = false) {
    std::vector<std::string> env = {
        "HOME=" + dir.path(),
        "WYD_ACX_HOME=" + dir.File("home"),
        "WYD_ACX_SYSCONF_DIR=" + dir.File("etc"),
        "XDG_RUNTIME_DIR=" + dir.File("run"),
        "XDG_CONFIG_HOME=" + dir.File("config"),
        "PATH=/usr/bin:/bin",
        "LC_ALL=C.UTF-8",
    };
    // A sanitizer build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // A variable of extraEnv replaces the one of the same name above.
    for (const std::string& extra : extraEnv) {
      std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&name](const std::string& e) { return e.starts_with(name); });
      env.push_back(extra);
    }
    std::filesystem::create_directories(dir.File("run"));
    for (const std::string& e : env) {
      if (!makeIdentity && e.starts_with("WYD_ACX_HOME=")) {
        std::filesystem::create_directories(e.substr(13) + "/tls");
      }
    }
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
  return "WYD_ACX_PORTS=" + std::to_string(port) + "," + std::to_string(FreePort());
}

TEST(ShellProgramTest, SecondStartLeavesAtOnceAndAKilledFirstFreesTheLock) {
  wydtest::TempDir dir;
  uint16_t port = FreePort();
  Started first(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(port)});
  ASSERT_TRUE(Answers(port)) << first.Errors();

  Started second(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(FreePort())});
  EXPECT_EQ(second.Wait(10s), 0);
  EXPECT_EQ(second.Errors().find("listens"), std::string::npos);
  EXPECT_EQ(first.Wait(0ms), -1) << "the first keeps running";

  EXPECT_EQ(first.Stop(SIGKILL), -2);
  uint16_t next = FreePort();
  Started third(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(next)});
  EXPECT_TRUE(Answers(next)) << third.Errors();
  EXPECT_EQ(third.Wait(0ms), -1);
  // SIGTERM: an orderly stop, exit 0.
  EXPECT_EQ(third.Stop(SIGTERM), 0) << third.Errors();
}

// A start failure shows its ERROR box and the shell ends with 1 once the box
// goes (SIGTERM closes it here, as nobody sees the offscreen box).
// The first start makes the installation's HTTPS identity, trusted in the
// user's NSS database, and serves over TLS; the next start keeps it.
TEST(ShellProgramTest, FirstStartMakesTheIdentityAndServesHttps) {
  wydtest::TempDir dir;
  std::string keystore = dir.File("home/tls/keystore.b64");
  std::string first;
  for (int start = 0; start < 2; ++start) {
    uint16_t port = FreePort();
    Started shell(dir, {}, {"QT_QPA_PLATFORM=offscreen", Ports(port)}, true);
    std::string reply;
    for (int i = 0; i < 100 && reply.empty() && shell.Wait(0ms) == -1; ++i) {
      reply = wydtest::TlsExchange(port, wydtest::PostRequest("method=Xii_GetVersion&"));
    }
    EXPECT_NE(reply.find("\"version\":\"3.0.23\""), std::string::npos) << shell.Errors();
    EXPECT_EQ(shell.Stop(SIGTERM), 0) << shell.Errors();
    if (start == 0) first = wydtest::ReadFile(keystore);
  }
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(wydtest::ReadFile(keystore), first) << "kept by the second start";
  EXPECT_TRUE(std::filesystem::exists(dir.File(".pki/nssdb/cert9.db")));
}

TEST(ShellProgramTest, StartFailuresEndTheShell) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  std::string taken = std::to_string(ntohs(a.sin_port));
  struct Case {
    std::string ports;
    const char* says;
  } cases[] = {
      {taken + "," + taken, "bind fail,Unable to start service"},
      {"8019", "WYD_ACX_PORTS must be two port numbers"},
  };
  for (const Case& c : cases) {
    wydtest::TempDir dir;
    Started shell(dir, {}, {"QT_QPA_PLATFORM=offscreen", "WYD_ACX_PORTS=" + c.ports});
    EXPECT_EQ(shell.Wait(500ms), -1) << "the box waits for the user";
    EXPECT_EQ(shell.Stop(SIGTERM), 1) << shell.Errors();
    EXPECT_NE(shell.Errors().find(c.says), std::string::npos) << shell.Errors();
  }
  ::close(fd);
}

TEST(ShellProgramTest, WithoutADisplay) {
  wydtest::TempDir dir;
  Started shell(dir, {});
  EXPECT_EQ(shell.Wait(10s), 1);
  EXPECT_NE(shell.Errors().find("--headless"), std::string::npos) << shell.Errors();

  // --headless needs no display and never starts Qt.
  uint16_t port = FreePort();
  Started headless(dir, {"--headless"}, {Ports(port)});
  EXPECT_TRUE(Answers(port)) << headless.Errors();
  Started another(dir, {"--headless"}, {Ports(FreePort())});  // no lock taken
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

// A bare X server (Xvfb: no window manager, no tray) for one test.
class BareX {
 public:
  // Tries display numbers from one picked by the process id until a server
  // of its own runs there (other sessions may hold some numbers).
  BareX() {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window closing meanwhile
    for (int attempt = 0; attempt < 20 && display_ == nullptr; ++attempt) {
      std::string name = ":" + std::to_string(200 + (::getpid() + attempt * 7) % 700);
      std::vector<std::string> args = {"Xvfb",    name, "-nolisten",  "tcp",
                                       "-screen", "0",  "1024x768x24"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      bool spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      if (!spawned) return;
      for (int i = 0; i < 500 && display_ == nullptr; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;  // the number is taken
        display_ = XOpenDisplay(name.c_str());
        if (display_ == nullptr) std::this_thread::sleep_for(10ms);
      }
      if (display_ != nullptr) {
        pid_ = pid;
        name_ = name;
      } else if (::kill(pid, SIGTERM) == 0) {
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  ~BareX() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

  // The title of the window with the keyboard focus or of its nearest
  // ancestor that has one; "" when none.
  std::string FocusTitle() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    for (Window w = focus; w > PointerRoot;) {
      XTextProperty text{};
      if (XGetWMName(display_, w, &text) != 0 && text.value != nullptr) {
        std::string title(reinterpret_cast<char*>(text.value), text.nitems);
        XFree(text.value);
        return title;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, w, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      w = parent == root ? 0 : parent;
    }
    return "";
  }

  // Waits up to 20 s until FocusTitle() is title.
  bool AwaitFocus(const std::string& title) {
    for (int i = 0; i < 2000; ++i) {
      if (FocusTitle() == title) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Types keys (X key sym names) into whatever has the keyboard focus.
  void Type(const std::vector<std::string>& keys) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    for (const std::string& key : keys) {
      XKeyEvent e{};
      e.display = display_;
      e.window = focus;
      e.root = DefaultRootWindow(display_);
      e.same_screen = True;
      e.keycode = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
      for (int type : {KeyPress, KeyRelease}) {
        e.type = type;
        XSendEvent(display_, focus, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                   reinterpret_cast<XEvent*>(&e));
      }
    }
    XFlush(display_);
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

// Under a bare X server the PIN dialog of the real program comes up with the
// keyboard focus and its exact title: keys typed land in the PIN field and
// Return signs.
TEST(ShellProgramTest, PinDialogTakesTheKeyboardOnABareXServer) {
  BareX x;
  if (x.display() == nullptr) GTEST_SKIP() << "Xvfb did not start (display \"" << x.name() << "\")";
  wydtest::EngineHome home(SKF_SOFT_LIB, SKF_SOFT_TOOL);
  home.RegisterSkf();
  wydtest::TestCert cert = wydtest::SigningCert(wydtest::KeyKind::kRsa2048, "X Signer");
  home.AddSkfCert(cert, "c1", "24681357", 6);
  wydtest::TempDir dir;
  uint16_t port = FreePort();
  Started shell(dir, {},
                {"DISPLAY=" + x.name(), Ports(port), "WYD_ACX_HOME=" + home.home(),
                 std::string("WYD_ACX_SYSCONF_DIR=") + std::getenv("WYD_ACX_SYSCONF_DIR"),
                 "SKF_SOFT_HOME=" + home.skfHome()});
  ASSERT_TRUE(Answers(port)) << shell.Errors();

  std::string reply;
  std::thread page([&] {
    shelltest::Post(port, "method=Xii_SetSignHash&algType=SHA256&", kPage);
    reply =
        shelltest::Post(port, "method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&", kPage);
  });
  EXPECT_TRUE(x.AwaitFocus("Please input usbkey pin"));
  // The dialog takes keys a second after it appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  x.Type({"2", "4", "6", "8", "1", "3", "5", "7", "Return"});
  page.join();
  ASSERT_EQ(wydtest::ReplyField(reply, "err"), "0") << reply << shell.Errors();
  EXPECT_TRUE(
      wydtest::RsaVerifyData(cert.key.get(), EVP_sha256(), {'a', 'b', 'c'},
                             shelltest::FromUrlSafe(wydtest::ReplyField(reply, "signData"))));

  // SIGTERM while the dialog is open: the dialog is cancelled, the request
  // ends with the cancel code and the program with 0.
  EXPECT_TRUE(x.AwaitFocus(""));
  std::string cancelled;
  std::thread again([&] {
    cancelled =
        shelltest::Post(port, "method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&", kPage);
  });
  EXPECT_TRUE(x.AwaitFocus("Please input usbkey pin"));
  x.Type({"1", "2", "3"});
  EXPECT_EQ(shell.Stop(SIGTERM), 0) << shell.Errors();
  again.join();
  EXPECT_EQ(wydtest::ReplyField(cancelled, "err"), "-1005") << cancelled;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
