// The service over real loopback sockets: in-process on free ports, and the
// built program on the fixed ports.
#include "wyd_acx_svr_v3/service_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/plain_transport.h"
#include "xcore/memory.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kVersionReply =
    "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nCache-Control:no-cache, "
    "must-revalidate\r\nConnection:close\r\nAccess-Control-Allow-Origin:*\r\nContent-Length:30\r\n"
    "\r\n{\"version\":\"3.0.23\",\"err\":\"0\"}";
const std::string kPreflightReply =
    "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nCache-Control:no-cache, "
    "must-revalidate\r\nConnection:close\r\nAccess-Control-Allow-Origin:*\r\n"
    "Access-Control-Allow-Private-Network:true\r\nAccess-Control-Max-Age:86400\r\n"
    "Content-Length:11\r\n\r\n{\"err\":\"0\"}";

std::string Body(const std::string& reply) {
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "<no reply>" : reply.substr(at + 4);
}

std::string Post(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A listening socket on 127.0.0.1; port 0 picks a free one.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  explicit Listener(uint16_t want = 0) {
    int on = 1;  // as the service does: connections of an earlier test may linger in TIME_WAIT
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool bound = false;
};

uint16_t FreePort() {
  return Listener().port;
}

// Connects, retrying while nothing listens yet (the service may still be starting).
int Connect(
    uint16_t port, const std::function<bool()>& keepTrying = [] { return true; }) {
  for (int attempt = 0; attempt < 1000 && keepTrying(); ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void SendAll(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;  // the service may drop a request before it is all sent
    at += static_cast<size_t>(n);
  }
}

// Everything the service writes until it closes; empty when it closed without a reply.
std::string ReadToEnd(int fd) {
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

// Sends the pieces one by one with a pause between, optionally ends the
// sending side, and returns the reply.
std::string Exchange(uint16_t port, const std::vector<std::string>& pieces,
                     bool endSending = false) {
  int fd = Connect(port);
  EXPECT_GE(fd, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    SendAll(fd, pieces[i]);
  }
  if (endSending) ::shutdown(fd, SHUT_WR);
  std::string reply = ReadToEnd(fd);
  ::close(fd);
  return reply;
}

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override { Start(ServiceOptions{FreePort(), FreePort()}); }
  void TearDown() override { Stop(); }

  void Start(ServiceOptions options) {
    options_ = options;
    thread_ = std::thread([this] { result_ = ServiceRun(&transport_, options_); });
  }
  int32_t Stop() {
    if (thread_.joinable()) {
      ServiceRequestStop();
      thread_.join();
    }
    return result_;
  }
  uint16_t port() const { return options_.port; }

  PlainTransport transport_;
  ServiceOptions options_;
  std::thread thread_;
  int32_t result_ = -1;
};

TEST_F(ServiceTest, RepliesAndDroppedRequests) {
  const std::string head = "POST / HTTP/1.1\r\nHost: a\r\n";
  struct Case {
    std::vector<std::string> pieces;
    bool endSending;
    std::string reply;  // the whole reply, its body after "body:", or "" for none
  } cases[] = {
      {{Post("method=Xii_GetVersion&")}, false, kVersionReply},
      // The client may end its sending side right after the request.
      {{Post("method=Xii_GetVersion&")}, true, kVersionReply},
      {{"OPTIONS / HTTP/1.1\r\nOrigin: https://x\r\n\r\n"}, false, kPreflightReply},
      {{Post("method=Xii_GetUUID&")},
       false,
       "body:{\"UUID\":\"7C2A91D4-5E3B-4f08-8A6D-1B94E0C37F25\",\"err\":\"0\"}"},
      {{Post("method=Xii_GetVersion")}, false, "body:{\"err\":\"-2036\"}"},
      {{Post("a=1&")}, false, "body:{\"err\":\"-2036\"}"},
      // Pieces: headers, then the body in parts.
      {{head + "Content-Length: 22\r\n\r\n", "method=Xii_", "GetVersion", "&"},
       false,
       kVersionReply},
      {{head + "Content-Le", "ngth: 22\r", "\n\r\nmethod=Xii_GetVersion&"}, false, kVersionReply},
      // More body than announced: the whole body is parsed.
      {{head + "Content-Length: 5\r\n\r\nmethod=Xii_GetVersion&"}, false, kVersionReply},
      // Content-Length standing in the body is found there.
      {{head + "\r\nmethod=Xii_GetVersion&Content-Length: 0\r\n\r\n"}, false, kVersionReply},
      // Chunked, lower-case sizes, in pieces.
      {{head + "Transfer-Encoding: chunked\r\n\r\n7\r\nmethod=\r\n", "f\r\nXii_GetVersion&\r\n",
        "0\r\n\r\n"},
       false,
       kVersionReply},
      {{head +
        "Transfer-Encoding: chunked\r\n\r\nf\r\nmethod=xii_getu\r\na\r\nuid&pad=1&\r\n0\r\n\r\n"},
       false,
       "body:{\"UUID\":\"7C2A91D4-5E3B-4f08-8A6D-1B94E0C37F25\",\"err\":\"0\"}"},
      // Closed without a reply.
      {{"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, false, ""},
      {{"GET / HTTP/1.1\r\n\r\n"}, true, ""},
      {{"PUT / HTTP/1.1\r\nContent-Length: 4\r\n\r\nx=1&"}, false, ""},
      {{std::string("\x00\x01\xff\xfe garbage\r\n\r\n", 16)}, true, ""},
      {{head + "Content-Length: 4\r\n"}, true, ""},                             // no blank line
      {{head + "Content-Length: 40\r\n\r\nmethod=Xii_GetVersion&"}, true, ""},  // body too short
      {{head + "Content-Length: -5\r\n\r\nmethod=Xii_GetVersion&"}, true, ""},
      {{head + "Content-Length: 999999999999999\r\n\r\nmethod=Xii_GetVersion&"}, true, ""},
      {{head + "Content-Length: 0000000000000022\r\n\r\nmethod=Xii_GetVersion&"}, true, ""},
      {{head + "Content-Length: \r\n\r\nmethod=Xii_GetVersion&"}, true, ""},
      {{head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nmethod=Xii_GetVersion&\r\n0\r\n\r\n"},
       true,
       ""},
      {{head}, true, ""},
  };
  for (const Case& c : cases) {
    std::string reply = Exchange(port(), c.pieces, c.endSending);
    if (c.reply.starts_with("body:"))
      EXPECT_EQ(Body(reply), c.reply.substr(5)) << c.pieces[0];
    else
      EXPECT_EQ(reply, c.reply) << c.pieces[0];
  }
}

TEST_F(ServiceTest, NotAnsweredBeforeTheWholeBodyArrived) {
  int fd = Connect(port());
  std::string request = Post("method=Xii_GetVersion&");
  SendAll(fd, request.substr(0, request.size() - 1));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "answered a partial body";
  SendAll(fd, request.substr(request.size() - 1));
  EXPECT_EQ(ReadToEnd(fd), kVersionReply);
  ::close(fd);
}

TEST_F(ServiceTest, SilentClientIsClosedWithoutReplyAndServiceGoesOn) {
  int silent = Connect(port());
  // The service is busy with the silent client until it gives up on it.
  std::thread next([this, &silent] {
    EXPECT_EQ(Exchange(port(), {Post("method=Xii_GetVersion&")}), kVersionReply);
  });
  EXPECT_EQ(ReadToEnd(silent), "");
  ::close(silent);
  next.join();
}

TEST_F(ServiceTest, SizeLimit) {
  // A big but allowed request is answered; one past 64 MiB is dropped.
  std::string pad(4 << 20, 'p');
  EXPECT_EQ(Body(Exchange(port(), {Post("method=Xii_GetVersion&pad=" + pad + "&")})),
            "{\"version\":\"3.0.23\",\"err\":\"0\"}");
  std::string huge(64 << 20, 'h');
  EXPECT_EQ(Exchange(port(), {"POST / HTTP/1.1\r\nContent-Length: 70000000\r\n\r\n", huge}), "");
  EXPECT_EQ(Exchange(port(), {Post("method=Xii_GetVersion&")}), kVersionReply);
}

TEST_F(ServiceTest, HeapResultTextsLiveForOneConnection) {
  DispatchState* s = GetDispatchState();
  // Set while the service waits for a connection, as a handler of the last
  // request would have left them.
  s->signData = static_cast<char*>(xcore_malloc(8));
  s->cspList = static_cast<char*>(xcore_malloc(8));
  std::strcpy(s->signCert, "MIIB");
  Exchange(port(), {Post("method=Xii_GetVersion&")});
  // The clean-up follows the close; the next connection is served only after it.
  Exchange(port(), {Post("method=Xii_GetVersion&")});
  EXPECT_EQ(s->signData, nullptr);
  EXPECT_EQ(s->cspList, nullptr);
  EXPECT_STREQ(s->signCert, "MIIB");
  s->signCert[0] = '\0';
}

TEST_F(ServiceTest, StopFinishesTheRequestInProgress) {
  int fd = Connect(port());
  std::string request = Post("method=Xii_GetVersion&");
  SendAll(fd, request.substr(0, 30));
  std::this_thread::sleep_for(50ms);
  ServiceRequestStop();
  SendAll(fd, request.substr(30));
  EXPECT_EQ(ReadToEnd(fd), kVersionReply);
  ::close(fd);
  thread_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_LT(Connect(port(), [] { return false; }), 0);
}

TEST(ServicePortsTest, FallsBackToTheSecondPort) {
  Listener taken;
  ServiceOptions options{taken.port, FreePort()};
  PlainTransport transport;
  int32_t result = -1;
  std::thread t([&] { result = ServiceRun(&transport, options); });
  EXPECT_EQ(Exchange(options.fallbackPort, {Post("method=Xii_GetVersion&")}), kVersionReply);
  ServiceRequestStop();
  t.join();
  EXPECT_EQ(result, 0);
}

// The built program on the fixed ports 8019 and 8020.
class ProgramTest : public testing::Test {
 protected:
  void Spawn() {
    home_ = dir_.File("home");
    std::string env = "WYD_ACX_HOME=" + home_;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "WYD_ACX_HOME=", 13) != 0) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = dir_.File("stderr");
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char program[] = SVR_PROGRAM;
    char headless[] = "--headless";
    char* argv[] = {program, headless, nullptr};
    ASSERT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  int Wait() {
    if (pid_ > 0) ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }
  std::string Request(uint16_t port) {
    int fd = Connect(port, [this] { return Running(); });
    if (fd < 0) return "<no connection>";
    SendAll(fd, Post("method=Xii_GetVersion&"));
    std::string reply = ReadToEnd(fd);
    ::close(fd);
    return reply;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  wydtest::TempDir dir_;
  std::string home_;
  pid_t pid_ = -1;
  int status_ = 0;
};

TEST_F(ProgramTest, ServesOn8019AndStopsOnSignal) {
  Spawn();
  EXPECT_EQ(Request(SVR_PORT), kVersionReply);
  EXPECT_TRUE(std::filesystem::is_directory(home_));
  ::kill(pid_, SIGTERM);
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProgramTest, FallsBackTo8020) {
  Listener taken(SVR_PORT);
  ASSERT_TRUE(taken.bound) << "port 8019 is in use by something else";
  Spawn();
  EXPECT_EQ(Request(SVR_FALLBACK_PORT), kVersionReply);
  ::kill(pid_, SIGINT);
  EXPECT_EQ(Wait(), 0);
}

TEST_F(ProgramTest, EndsWhenNeitherPortBinds) {
  Listener first(SVR_PORT), second(SVR_FALLBACK_PORT);
  ASSERT_TRUE(first.bound && second.bound) << "ports 8019/8020 are in use by something else";
  Spawn();
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(wydtest::ReadFile(dir_.File("stderr")), "bind fail,Unable to start service\n");
}

}  // namespace
