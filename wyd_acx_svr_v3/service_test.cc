// The service over real loopback sockets: in-process and as the built
// program, on free ports.
#include "wyd_acx_svr_v3/service_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/method_values.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/http/plain_transport.h"
#include "xcore/memory.h"

namespace {

using wydtest::kPreflightReply;
using wydtest::kVersionReply;

using namespace std::chrono_literals;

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

ServiceOptions OptionsOn(uint16_t port, uint16_t fallbackPort) {
  ServiceOptions options;
  options.port = port;
  options.fallbackPort = fallbackPort;
  return options;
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

// A connection whose reads give up after 20 s, so a test whose service holds
// it fails rather than hangs.
int ConnectBounded(uint16_t port) {
  int fd = Connect(port);
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Reads until the service closed; false when the 20 s limit passed first.
bool ClosedWithout(int fd, std::string* reply) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    reply->append(buffer, static_cast<size_t>(n));
  }
}

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override { Start(OptionsOn(FreePort(), FreePort())); }
  // Serves again with other request limits.
  void Restart(RequestLimits limits) {
    Stop();
    ServiceOptions options = OptionsOn(FreePort(), FreePort());
    options.limits = limits;
    Start(options);
  }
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
      // A name that hashes as "method" does not hide it.
      {{Post("metiPd=x&method=Xii_GetVersion&")}, false, kVersionReply},
      // Header names in any letter case; the body comes after the headers.
      {{"POST / HTTP/1.1\r\ncontent-length:22\r\n\r\n", "method=Xii_GetVersion&"},
       false,
       kVersionReply},
      // Without body framing the request ends with its headers.
      {{"POST / HTTP/1.1\r\nHost: a\r\n\r\nmethod=Xii_GetVersion&"}, false, kVersionReply},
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

// Only the rules of a request can end these: the idle limit is far away.
constexpr RequestLimits kPatient{60000, 60000};

TEST_F(ServiceTest, RequestsWithoutBodyFramingDoNotHoldTheService) {
  Restart(kPatient);
  for (std::string request : {
           "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
           "GET /img.png HTTP/1.1\r\nHost: a\r\nAccept: image/*\r\n\r\n",
           "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       }) {
    int fd = ConnectBounded(port());
    SendAll(fd, request);  // and the page keeps the connection open
    std::string reply;
    EXPECT_TRUE(ClosedWithout(fd, &reply)) << request;
    EXPECT_EQ(reply, "") << request;
    ::close(fd);
  }
  EXPECT_EQ(Exchange(port(), {Post("method=Xii_GetVersion&")}), kVersionReply);
}

TEST_F(ServiceTest, MalformedFramingIsDroppedAtOnce) {
  Restart(kPatient);
  const std::string head = "POST / HTTP/1.1\r\nHost: a\r\n";
  for (std::string request : {
           head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nmethod=Xii_GetVersion&\r\n",
           head + "Transfer-Encoding: chunked\r\n\r\n5;x=1\r\n",
           head + "Content-Length: 22x\r\n\r\nmethod=Xii_GetVersion&",
           head + "Content-Length: 22\r\nContent-Length: 23\r\n\r\nmethod=Xii_GetVersion&",
           head + "Content-Length: 999999999999999\r\n\r\n",
           // The header block is capped at 16 KiB.
           head + "X-Pad: " + std::string(20000, 'p'),
       }) {
    int fd = ConnectBounded(port());
    SendAll(fd, request);
    std::string reply;
    EXPECT_TRUE(ClosedWithout(fd, &reply)) << request.substr(0, 80);
    EXPECT_EQ(reply, "") << request.substr(0, 80);
    ::close(fd);
  }
}

TEST_F(ServiceTest, TricklingClientIsCutAtTheRequestDeadline) {
  Restart(RequestLimits{5000, 1000});
  int fd = ConnectBounded(port());
  std::string request = "POST / HTTP/1.1\r\nX-Slow: " + std::string(200, 's');
  // One byte every 100 ms never meets the idle limit; the client would go on
  // for 20 s.
  bool closed = false;
  for (size_t i = 0; i < request.size() && !closed; ++i) {
    if (::send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{fd, POLLIN, 0};
    closed = ::poll(&p, 1, 100) == 1;
  }
  std::string reply;
  EXPECT_TRUE(closed && ClosedWithout(fd, &reply));
  EXPECT_EQ(reply, "");
  ::close(fd);
  EXPECT_EQ(Exchange(port(), {Post("method=Xii_GetVersion&")}), kVersionReply);
}

TEST_F(ServiceTest, ExpectContinueIsAnsweredBeforeTheBody) {
  std::string body = "method=Xii_GetVersion&";
  std::string head = "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  int fd = ConnectBounded(port());
  SendAll(fd, head);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  std::string got(interim.size(), '\0');
  EXPECT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(interim.size()));
  EXPECT_EQ(got, interim);
  SendAll(fd, body);
  EXPECT_EQ(ReadToEnd(fd), kVersionReply);
  ::close(fd);
  // A body sent along with the headers needs no interim answer.
  EXPECT_EQ(Exchange(port(), {head + body}), kVersionReply);
}

// A long body is logged up to 4 KiB and its length; cookies never.
TEST_F(ServiceTest, LoggedRequestsKeepNoCookiesAndAtMost4KiBOfTheBody) {
  wydtest::EngineLog engineLog;
  const std::string body = "method=Xii_GetVersion&pad=" + std::string(10000, 'p') + "&";
  const std::string head =
      "POST / HTTP/1.1\r\nHost: a\r\nCookie: session=s3cr3t\r\n"
      "cookie:other=t0ken\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_EQ(Exchange(port(), {head + body}), kVersionReply);
  EXPECT_EQ(Exchange(port(), {"GET / HTTP/1.1\r\n\r\n"}), "");
  std::string log = engineLog.Text();
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log.substr(0, 300);
  EXPECT_EQ(log.find("t0ken"), std::string::npos);
  EXPECT_NE(log.find("recvData:POST / HTTP/1.1\r\nHost: a\r\nContent-Length: "), std::string::npos);
  EXPECT_NE(log.find(body.substr(0, 4096) + "... (" + std::to_string(body.size()) + " bytes)"),
            std::string::npos);
  EXPECT_EQ(log.find(body.substr(0, 4097)), std::string::npos);
}

TEST_F(ServiceTest, AnsweredRequestsAreLoggedWhole) {
  wydtest::EngineLog engineLog;
  std::string request = Post("method=Xii_GetVersion&pin=1234&");
  EXPECT_EQ(Exchange(port(), {request}), kVersionReply);
  // The line is written after the reply, before the next connection is served.
  EXPECT_EQ(Exchange(port(), {"GET / HTTP/1.1\r\n\r\n"}), "");
  std::string log = engineLog.Text();
  size_t method = log.find("CreateResponse method=Xii_GetVersion");
  size_t logged = log.find("recvData:" + request);
  EXPECT_NE(method, std::string::npos) << log;
  EXPECT_NE(logged, std::string::npos) << log;
  EXPECT_LT(method, logged);
  EXPECT_EQ(log.find("recvData:GET"), std::string::npos);  // unanswered requests are not logged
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

// An accepted connection is non-blocking at once, and a helper program the
// service starts does not inherit it.
TEST(PlainTransportTest, AcceptedSocketIsNonBlockingAndClosedOnExec) {
  Listener listener;
  ASSERT_TRUE(listener.bound);
  int client = Connect(listener.port);
  ASSERT_GE(client, 0);
  PlainTransport transport;
  ServiceConnection c;
  ASSERT_EQ(transport.Open(listener.fd, &c), 0);
  ASSERT_EQ(transport.MakeReady(&c), 0);
  EXPECT_NE(::fcntl(c.socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(c.socket, F_GETFD) & FD_CLOEXEC, 0);
  char byte;
  EXPECT_EQ(::recv(c.socket, &byte, 1, 0), -1);  // nothing sent yet: would block, not wait
  EXPECT_EQ(errno, EAGAIN);
  transport.Close(&c);
  ::close(client);
}

TEST(ServicePortsTest, FallsBackToTheSecondPort) {
  Listener taken;
  ServiceOptions options = OptionsOn(taken.port, FreePort());
  PlainTransport transport;
  int32_t result = -1;
  std::thread t([&] { result = ServiceRun(&transport, options); });
  EXPECT_EQ(Exchange(options.fallbackPort, {Post("method=Xii_GetVersion&")}), kVersionReply);
  ServiceRequestStop();
  t.join();
  EXPECT_EQ(result, 0);
}

// listening is told the port bound: the one the system chose for port 0, the
// fallback when the first port is taken; the service answers there.
TEST(ServicePortsTest, ListeningGetsThePortBound) {
  Listener taken;
  uint16_t spare = FreePort();
  struct Case {
    const char* what;
    uint16_t port, fallbackPort;
    uint16_t bound;  // 0: one the system chose
  } cases[] = {
      {"port 0", 0, 0, 0},
      {"taken, then port 0", taken.port, 0, 0},
      {"taken, then a free port", taken.port, spare, spare},
  };
  for (const Case& c : cases) {
    ServiceOptions options = OptionsOn(c.port, c.fallbackPort);
    std::promise<uint16_t> told;
    options.listening = [&told](uint16_t port) { told.set_value(port); };
    std::future<uint16_t> port = told.get_future();
    PlainTransport transport;
    int32_t result = -1;
    std::thread t([&] { result = ServiceRun(&transport, options); });
    bool listens = port.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(listens) << c.what;
    if (listens) {
      uint16_t bound = port.get();
      EXPECT_EQ(bound, c.bound != 0 ? c.bound : bound) << c.what;
      EXPECT_NE(bound, 0) << c.what;
      EXPECT_NE(bound, taken.port) << c.what;
      EXPECT_EQ(Exchange(bound, {Post("method=Xii_GetVersion&")}), kVersionReply) << c.what;
    }
    ServiceRequestStop();
    t.join();
    EXPECT_EQ(result, 0) << c.what;
  }
}

// The built program, on ports given by WYD_ACX_PORTS so that it runs beside a
// service already on 8019.
class ProgramTest : public testing::Test {
 protected:
  void Spawn(const std::string& ports) {
    home_ = dir_.File("home");
    program_ = std::make_unique<wydtest::ServiceProgram>(
        SVR_PROGRAM, home_, std::vector<std::string>{"WYD_ACX_PORTS=" + ports},
        dir_.File("stderr"));
  }
  std::string Request(uint16_t port) {
    int fd = Connect(port, [this] { return program_->Running(); });
    if (fd < 0) return "<no connection>";
    SendAll(fd, Post("method=Xii_GetVersion&"));
    std::string reply = ReadToEnd(fd);
    ::close(fd);
    return reply;
  }

  wydtest::TempDir dir_;
  std::string home_;
  std::unique_ptr<wydtest::ServiceProgram> program_;
};

std::string Ports(uint16_t a, uint16_t b) {
  return std::to_string(a) + "," + std::to_string(b);
}

TEST_F(ProgramTest, ServesOnItsFirstPortAndStopsOnSignal) {
  uint16_t first = FreePort();
  Spawn(Ports(first, FreePort()));
  EXPECT_EQ(Request(first), kVersionReply);
  EXPECT_TRUE(std::filesystem::is_directory(home_));
  EXPECT_EQ(program_->Stdout(), "wyd_acx_svr_v3 listens on 127.0.0.1:" + std::to_string(first) +
                                    " over plain HTTP, data home " + home_ + "; Ctrl+C stops it\n");
  program_->Signal(SIGTERM);
  int status = program_->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProgramTest, FallsBackToItsSecondPort) {
  Listener taken;
  uint16_t second = FreePort();
  Spawn(Ports(taken.port, second));
  EXPECT_EQ(Request(second), kVersionReply);
  program_->Signal(SIGINT);
  EXPECT_EQ(program_->Wait(), 0);
}

TEST_F(ProgramTest, EndsWhenNeitherPortBinds) {
  Listener first, second;
  ASSERT_TRUE(first.bound && second.bound);
  Spawn(Ports(first.port, second.port));
  int status = program_->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(wydtest::ReadFile(dir_.File("stderr")), "bind fail,Unable to start service\n");
}

TEST_F(ProgramTest, RefusesMalformedPorts) {
  Spawn("8019;8020");
  int status = program_->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(wydtest::ReadFile(dir_.File("stderr")),
            "WYD_ACX_PORTS must be two port numbers from 1 to 65535 as \"A,B\", not "
            "\"8019;8020\"\n");
}

}  // namespace
