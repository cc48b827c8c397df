// The HTTPS endpoint: the identity settings and their refusals, the TLS
// service over real loopback sockets with real OpenSSL clients, and the
// built program's choice between TLS and plain HTTP.
#include "wyd_acx_svr_v3/tls/tls_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/method_values.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/tls_client.h"
#include "wyd_acx_svr_v3/service_loop.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "xnet/sock.h"

namespace {

using wydtest::kPreflightReply;
using wydtest::kVersionReply;

using wydtest::FreePort;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wydtest::ServerIdentityOptions;
using wydtest::TempDir;
using wydtest::TlsClient;

// The wrong-password case differs from this in its last digit only, so both share the text that
// the log is searched for at the end of the table test.
const char kPassword[] = "S3cret-Keystore-Pw-7781";

// Points the data home at a fresh folder for the test's life.
class HomeFixture : public testing::Test {
 protected:
  // The variable is set for the whole process. A derived fixture that overrides this has to call
  // it first, since home_ is empty until then.
  void SetUp() override {
    home_ = dir_.File("home");
    std::filesystem::create_directories(home_);
    setenv("WYD_ACX_HOME", home_.c_str(), 1);
  }
  void TearDown() override { unsetenv("WYD_ACX_HOME"); }

 public:
  // Public because the table's lambdas call it through a pointer to this base class, which
  // protected access from the derived test class would not allow. An empty name gives the folder
  // itself, with a trailing slash.
  std::string Tls(const std::string& name) const { return home_ + "/tls/" + name; }

 protected:
  TempDir dir_;
  std::string home_;
};

// --- The identity settings -------------------------------------------------

using ServerIdentityTest = HomeFixture;

// A PKCS#12 holding a key and no certificate.
std::string KeyOnlyKeyStore() {
  wydtest::SharedPkey key = wydtest::SharedKey(wydtest::KeyKind::kRsa2048);
  // The null certificate is the point of the helper; the zeros leave the algorithms and iteration
  // counts to OpenSSL's defaults.
  PKCS12* p12 = PKCS12_create(kPassword, "key", key.get(), nullptr, nullptr, 0, 0, 0, 0, 0);
  uint8_t* der = nullptr;
  // With der null on entry OpenSSL allocates the buffer itself, so the bytes are copied out before
  // OPENSSL_free gives it back.
  int n = i2d_PKCS12(p12, &der);
  std::vector<uint8_t> bytes(der, der + n);
  OPENSSL_free(der);
  PKCS12_free(p12);
  return wydtest::Base64(bytes);
}

// Each case starts from a good identity and breaks one thing, so the refusal can only come from
// that change. The expired and not yet valid cases change the options instead and spoil nothing
// afterwards.
TEST_F(ServerIdentityTest, UsableOnlyWhenEverySettingHolds) {
  struct Case {
    const char* name;
    std::function<void(ServerIdentityTest*)> spoil;  // after a good identity is written
    std::string reason;                              // part of the reason; "" for none
    ServerIdentityOptions options;
  };
  std::time_t now = std::time(nullptr);
  ServerIdentityOptions expired;
  // The validity ran from 30 days ago to one day ago: 86400 is the seconds in a day.
  expired.notBefore = now - 30 * 86400;
  expired.notAfter = now - 86400;
  ServerIdentityOptions notYet;
  notYet.notBefore = now + 86400;
  auto write = [](const std::string& path, const std::string& text) {
    // The file is rewritten with mode 0600 so that the refusal for open permissions cannot hide
    // the one the case is about.
    wydtest::WriteFile(path, text);
    ::chmod(path.c_str(), 0600);
  };
  // A missing folder or key store still makes the identity unusable, but with an empty reason: TLS
  // was simply not set up. Once there is a key store, each fault in the table has to be explained.
  std::vector<Case> cases = {
      {"valid", [](auto*) {}, "", {}},
      {"no tls folder", [](auto* t) { std::filesystem::remove_all(t->Tls("")); }, "", {}},
      {"no key store", [](auto* t) { std::filesystem::remove(t->Tls("keystore.b64")); }, "", {}},
      {"no password file",
       [](auto* t) { std::filesystem::remove(t->Tls("keystore.pass")); },
       "keystore.pass: No such file",
       {}},
      {"empty key store",
       [&](auto* t) { write(t->Tls("keystore.b64"), ""); },
       "keystore.b64 is empty",
       {}},
      {"not Base64",
       [&](auto* t) { write(t->Tls("keystore.b64"), "%%% not Base64 %%%"); },
       "keystore.b64 is not Base64 of a PKCS#12 file",
       {}},
      {"junk PKCS#12",
       [&](auto* t) {
         // The Base64 itself is good here, so the refusal has to come from reading the decoded
         // bytes as PKCS#12.
         write(t->Tls("keystore.b64"), wydtest::Base64({0x30, 0x03, 0x02, 0x01, 0x03}));
       },
       "keystore.b64 is not Base64 of a PKCS#12 file",
       {}},
      {"wrong password",
       [&](auto* t) { write(t->Tls("keystore.pass"), "S3cret-Keystore-Pw-7782"); },
       "does not open with its password",
       {}},
      {"key without certificate",
       [&](auto* t) { write(t->Tls("keystore.b64"), KeyOnlyKeyStore()); },
       "holds no certificate",
       {}},
      {"expired", [](auto*) {}, "outside its validity", expired},
      {"not yet valid", [](auto*) {}, "outside its validity", notYet},
      {"password file readable by others",
       [](auto* t) { ::chmod(t->Tls("keystore.pass").c_str(), 0604); },
       "keystore.pass is open to group or others; not used (run: chmod 600 ",
       {}},
      {"password file readable by the group",
       [](auto* t) { ::chmod(t->Tls("keystore.pass").c_str(), 0640); },
       "keystore.pass is open to group or others; not used (run: chmod 600 ",
       {}},
      {"key store writable by the group",
       [](auto* t) { ::chmod(t->Tls("keystore.b64").c_str(), 0660); },
       "keystore.b64 is open to group or others; not used (run: chmod 600 ",
       {}},
      {"tls folder writable by others",
       [](auto* t) { ::chmod(t->Tls("").c_str(), 0777); },
       "/tls is open to group or others; not used (run: chmod 700 ",
       {}},
      {"password file a symbolic link",
       [](auto* t) {
         std::filesystem::rename(t->Tls("keystore.pass"), t->Tls("real.pass"));
         // The link target is relative and leads to the untouched good file in the same folder, so
         // being a link is the only ground for refusal.
         std::filesystem::create_symlink("real.pass", t->Tls("keystore.pass"));
       },
       "keystore.pass is a symbolic link; not used",
       {}},
      {"key store a symbolic link",
       [](auto* t) {
         std::filesystem::rename(t->Tls("keystore.b64"), t->Tls("real.b64"));
         std::filesystem::create_symlink("real.b64", t->Tls("keystore.b64"));
       },
       "keystore.b64 is a symbolic link; not used",
       {}},
      {"password file a folder",
       [](auto* t) {
         std::filesystem::remove(t->Tls("keystore.pass"));
         std::filesystem::create_directory(t->Tls("keystore.pass"));
       },
       "keystore.pass is not a regular file",
       {}},
  };
  // Giving a file to another user takes root, so the case joins the table only then.
  if (::geteuid() == 0)
    cases.push_back({"password file of another user",
                     [](auto* t) { ::chown(t->Tls("keystore.pass").c_str(), 65534, 65534); },
                     "keystore.pass does not belong to the user",
                     {}});

  wydtest::EngineLog log;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a link, a folder or changed modes behind, and none of that may
    // leak into this one.
    std::filesystem::remove_all(Tls(""));
    c.options.password = kPassword;
    wydtest::WriteServerIdentity(home_, c.options);
    c.spoil(this);
    // The filler shows that the check empties the reason in the quiet cases too, rather than
    // leaving the caller's old text in it.
    std::string reason = "<untouched>";
    int32_t usable = CheckServerCert(&reason);
    EXPECT_EQ(usable, std::string(c.name) == "valid" ? 1 : 0);
    if (c.reason.empty()) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      // A reason handed to the caller has to reach the log as well.
      EXPECT_TRUE(log.Contains(c.reason)) << "no log line";
    }
    EXPECT_EQ(reason.find(kPassword), std::string::npos);
  }
  // Searched once over the log of all cases; the fragment is in the right and the wrong password
  // alike, so neither may have been logged.
  EXPECT_FALSE(log.Contains("Keystore-Pw"));
}

TEST_F(ServerIdentityTest, LoadsTheChainAfterTheServerCertificate) {
  wydtest::WriteServerIdentity(home_);
  xopl_store* loaded = nullptr;
  std::vector<X509Ptr> chain;
  // The caller may pass null when it does not want the reason.
  ASSERT_EQ(LoadServerIdentity(&loaded, nullptr, &chain), 0);
  // The raw pointer gets its owner before the next assertions, which can leave the test early.
  StoreOwner identity(loaded);
  ASSERT_EQ(chain.size(), 1u);
  // The issuer is the first argument and the subject the second, so this proves that chain[0]
  // signed for the server certificate and is not a copy of it.
  EXPECT_EQ(X509_check_issued(chain[0].get(), identity->pCert), X509_V_OK);
}

// --- The TLS service --------------------------------------------------------

// The service over TLS on free ports, in this process.
class TlsServiceTest : public HomeFixture {
 protected:
  // The home, the identity and both ports must be in place before the thread starts, because the
  // service runs with them from then on.
  void SetUp() override {
    HomeFixture::SetUp();
    wydtest::WriteServerIdentity(home_);
    options_.port = FreePort();
    options_.fallbackPort = FreePort();
    thread_ = std::thread([this] { result_ = ServiceRun(&transport_, options_); });
  }
  // The order matters: the stop request lets ServiceRun return, the join makes result_ readable
  // without a race, and only then is the home variable taken away.
  void TearDown() override {
    ServiceRequestStop();
    thread_.join();
    EXPECT_EQ(result_, 0);
    HomeFixture::TearDown();
  }
  uint16_t port() const { return options_.port; }

  TlsTransport transport_;
  ServiceOptions options_;
  std::thread thread_;
  // Starts as neither 0 nor 1, so a run that never stored its result cannot pass for a good one.
  int32_t result_ = -1;
};

std::string Chunked(const std::string& body, size_t piece) {
  char size[32];
  std::string out;
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(TlsServiceTest, Replies) {
  const std::string chunkHead =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\ntransfer-encoding: chunked\r\n\r\n";
  // Longer than one TLS record: the request arrives in several reads.
  std::string large = "method=Xii_GetVersion&pad=" + std::string(100000, 'A') + "&";
  // 3145755 bytes in all. Cut at 40000 that makes 78 full chunks and one of 25755, each larger
  // than a TLS record, so a chunk is spread over several reads.
  std::string huge = "method=Xii_GetVersion&pad=" + std::string(3 << 20, 'B') + "&";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"version", wydtest::PostRequest("method=Xii_GetVersion&"), kVersionReply},
      {"preflight",
       "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://a.example\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       kPreflightReply},
      {"over 16384 bytes", wydtest::PostRequest(large), kVersionReply},
      // Lower-case chunk sizes ("1a") and header name.
      {"lower-case chunked",
       chunkHead + Chunked("method=Xii_GetVersion&pad=" + std::string(40, 'c') + "&", 26),
       kVersionReply},
      {"3 MiB chunked", chunkHead + Chunked(huge, 40000), kVersionReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wydtest::TlsExchange(port(), c.request), c.reply);
  }
}

// Writes to the socket beneath TLS, repeating after a partial send. MSG_NOSIGNAL turns a write to
// a closed connection into an error instead of a fatal SIGPIPE.
void SendRaw(int fd, const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    // Not a test failure: the service may already have hung up on a misbehaving peer.
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

TEST_F(TlsServiceTest, LogsTheReplyAndTheReadFailureWithItsText) {
  // Made before the first exchange, so that its log lines are captured.
  wydtest::EngineLog log;
  EXPECT_EQ(wydtest::TlsExchange(port(), wydtest::PostRequest("method=Xii_GetVersion&")),
            kVersionReply);
  {
    // Bytes that are no TLS record, after the handshake.
    TlsClient client(port());
    ASSERT_TRUE(client.handshaken());
    SendRaw(client.fd(), std::string(64, 'G'));
    EXPECT_TRUE(client.WaitClosed());
  }
  // The next exchange starts once the failed one is over.
  EXPECT_EQ(wydtest::TlsExchange(port(), wydtest::PostRequest("method=Xii_GetVersion&")),
            kVersionReply);
  std::string text = log.Text();
  EXPECT_NE(text.find("------------new httpdata-------------------\n"), std::string::npos);
  // The text of the queued error, not of the SSL_get_error value taken as one.
  EXPECT_NE(text.find("SSL_read failed 1 (error:0A"), std::string::npos) << text;
  // OpenSSL prints lib(0) for a number that carries no library code, such as the bare 1 returned
  // by SSL_get_error.
  EXPECT_EQ(text.find("lib(0)"), std::string::npos) << text;
}

// A half ClientHello: the first bytes of the one a real client sends.
std::string HalfClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  // The SSL object now owns both BIOs, and SSL_free releases them.
  SSL_set_bio(ssl, in, out);
  // Expected to fail: it writes the ClientHello to the output BIO, then finds no answer to read.
  // The result is therefore not looked at.
  SSL_connect(ssl);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  // The data pointer leads into the BIO's own buffer, so the copy has to be made before SSL_free.
  std::string hello(data, static_cast<size_t>(n / 2));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// Each start function returns a peer stuck at a different stage: before, during or after the
// handshake, or within a request. The service has to drop it by itself, as the peer is kept open
// until the case ends.
TEST_F(TlsServiceTest, MisbehavingPeersEndWithinTheIdleLimitAndTheNextIsServed) {
  std::string random(4096, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(random.data()), static_cast<int>(random.size()));
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TlsClient>(uint16_t port)> start;
  } cases[] = {
      {"plain HTTP",
       [](uint16_t p) {
         // False leaves out the handshake, so the bytes reach the service as they are.
         auto c = std::make_unique<TlsClient>(p, false);
         SendRaw(c->fd(), wydtest::PostRequest("method=Xii_GetVersion&"));
         return c;
       }},
      {"half a ClientHello",
       [](uint16_t p) {
         auto c = std::make_unique<TlsClient>(p, false);
         SendRaw(c->fd(), HalfClientHello());
         return c;
       }},
      {"random bytes",
       [&random](uint16_t p) {
         auto c = std::make_unique<TlsClient>(p, false);
         SendRaw(c->fd(), random);
         return c;
       }},
      {"no ClientHello", [](uint16_t p) { return std::make_unique<TlsClient>(p, false); }},
      {"TLS 1.0 only",
       [](uint16_t p) {
         // The client offers nothing newer than TLS 1.0, and the handshake has to be refused.
         auto c = std::make_unique<TlsClient>(p, true, TLS1_VERSION);
         EXPECT_FALSE(c->handshaken());
         return c;
       }},
      {"nothing after the handshake",
       [](uint16_t p) {
         auto c = std::make_unique<TlsClient>(p);
         EXPECT_TRUE(c->handshaken());
         return c;
       }},
      {"half a request",
       [](uint16_t p) {
         auto c = std::make_unique<TlsClient>(p);
         // The first 40 characters leave the request unfinished, so the service is waiting for the
         // rest when the peer falls silent.
         EXPECT_TRUE(c->Send(wydtest::PostRequest("method=Xii_GetVersion&").substr(0, 40)));
         return c;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the connection is made, so the bound below covers connecting and handshaking as
    // well as the wait for the close.
    Clock::time_point start = Clock::now();
    std::unique_ptr<TlsClient> peer = c.start(port());
    ASSERT_TRUE(peer->connected());
    EXPECT_TRUE(peer->WaitClosed());
    EXPECT_LT(Clock::now() - start, 6500ms);
    // Being dropped is not enough: a normal client must get its full reply straight afterwards.
    EXPECT_EQ(wydtest::TlsExchange(port(), wydtest::PostRequest("method=Xii_GetVersion&")),
              kVersionReply);
  }
}

TEST_F(TlsServiceTest, PeerThatNeverReadsDoesNotHoldTheService) {
  TlsClient silent(port());
  ASSERT_TRUE(silent.Send(wydtest::PostRequest("method=Xii_GetVersion&")));
  // Runs while the first connection is still open with its reply unread; the reply is small enough
  // to rest in the socket buffers.
  EXPECT_EQ(wydtest::TlsExchange(port(), wydtest::PostRequest("method=Xii_GetVersion&")),
            kVersionReply);
  EXPECT_EQ(silent.ReadToEnd(), kVersionReply);  // still there, read late
}

// A reply larger than the socket buffers to a peer that stopped reading:
// the write gives up once the idle limit passes without progress.
using TlsTransportTest = HomeFixture;

TEST_F(TlsTransportTest, WriteGivesUpOnAPeerThatStopsReading) {
  wydtest::WriteServerIdentity(home_);
  // A limit of the test's own replaces the default, which the other tests use.
  TlsTransport transport(300);
  // Null means success; the identity has to be loaded before a connection can be made ready.
  ASSERT_EQ(transport.Prepare(), nullptr);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname then puts the real port into the
  // address, before the peer thread reads it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t n = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  std::atomic<bool> done{false};
  // The peer needs its own thread because the two sides of the handshake wait for each other. It
  // then stays connected without reading, since closing would make the write fail for another
  // reason.
  std::thread peer([&] {
    TlsClient client(ntohs(a.sin_port));
    EXPECT_TRUE(client.handshaken());
    while (!done) std::this_thread::sleep_for(10ms);
  });
  ServiceConnection c;
  ASSERT_EQ(transport.Open(listener, &c), 0);
  ASSERT_EQ(transport.MakeReady(&c), 0);
  // 64 MiB, meant to be far more than the socket buffers of both ends take in, and still within
  // the int32_t length.
  std::string reply(64 << 20, 'x');
  EXPECT_EQ(transport.Write(&c, reply.data(), static_cast<int32_t>(reply.size())), XNET_ERR_SEND);
  transport.Close(&c);
  // Has to come before the join, as the peer loops until it sees the flag.
  done = true;
  peer.join();
  ::close(listener);
}

// Only the home folder exists here, with no identity in it, so ServiceRun has to return by itself
// after a single prompt.
TEST_F(TlsTransportTest, ServiceWithoutItsIdentityDoesNotStart) {
  wydtest::ScriptedUi ui;
  TlsTransport transport;
  ServiceOptions options;
  options.port = FreePort();
  options.fallbackPort = FreePort();
  EXPECT_EQ(ServiceRun(&transport, options), 1);
  std::vector<wydtest::Prompt> prompts = ui.Prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].caption, "ERROR");
  // Compared letter for letter, spelling included, so the message and this line have to change
  // together.
  EXPECT_EQ(prompts[0].text, "CertficateLoading fail,Unable to start service");
}

TEST(TlsReadToChainTest, MissingArguments) {
  ByteChain* chain = bytechain_new();
  EXPECT_EQ(TlsReadToChain(chain, nullptr, 1), -1001);
  // The missing chain is refused with the same code, also when both pointers are null.
  EXPECT_EQ(TlsReadToChain(nullptr, nullptr, 1), -1001);
  bytechain_free(chain);
}

// --- The program ------------------------------------------------------------

// `--headless` serves TLS with a usable identity and plain HTTP otherwise,
// saying why on stderr.
using TlsProgramTest = HomeFixture;

TEST_F(TlsProgramTest, ChoosesTlsOnlyWithAUsableIdentity) {
  std::time_t now = std::time(nullptr);
  ServerIdentityOptions expired;
  expired.password = kPassword;
  expired.notBefore = now - 30 * 86400;
  expired.notAfter = now - 86400;
  ServerIdentityOptions good;
  good.password = kPassword;
  // The same steps run with a valid and an expired identity; the validity dates are the only
  // difference.
  for (bool usable : {true, false}) {
    SCOPED_TRACE(usable ? "usable" : "expired");
    std::filesystem::remove_all(home_ + "/tls");
    wydtest::WriteServerIdentity(home_, usable ? good : expired);
    uint16_t port = FreePort();
    std::string ports = "WYD_ACX_PORTS=" + std::to_string(port) + "," + std::to_string(FreePort());
    std::string err = dir_.File("stderr");
    {
      // The inner block ends the program object before its stderr file is read.
      wydtest::ServiceProgram program(SVR_PROGRAM, home_, {ports}, err);
      // Both kinds of client try the same port, and the one that is not served gets an empty
      // string. With the expired identity the plain request also shows that the service outlives a
      // TLS attempt.
      std::string tls = wydtest::TlsExchange(port, wydtest::PostRequest("method=Xii_GetVersion&"));
      std::string plain = program.Post(port, "method=Xii_GetVersion&");
      EXPECT_EQ(tls, usable ? kVersionReply : "");
      EXPECT_EQ(plain, usable ? "" : "{\"version\":\"3.0.23\",\"err\":\"0\"}");
    }
    std::string printed = wydtest::ReadFile(err);
    // The reason must be printed exactly when the identity is refused, and must be absent when TLS
    // is served.
    EXPECT_EQ(printed.find("outside its validity") != std::string::npos, !usable) << printed;
    EXPECT_EQ(printed.find(kPassword), std::string::npos);
  }
}

}  // namespace
