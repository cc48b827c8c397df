// A TLS client over real loopback sockets, and the service's TLS identity
// made at test time in a data home.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace wydtest {

struct ServerIdentityOptions {
  std::string password = "test-keystore-password";
  std::time_t notBefore = 0;  // of the server certificate; 0: now - 1 day
  std::time_t notAfter = 0;   // 0: now + 825 days
};

// A local CA (RSA-2048, CA:TRUE pathlen:0 critical, keyCertSign and cRLSign,
// critical name constraints permitting DNS:localhost and IP 127.0.0.1/32)
// and the server certificate it issued (RSA-2048, SAN DNS:localhost and
// IP:127.0.0.1, serverAuth, CA:FALSE), written as the identity the service
// loads: <home>/tls/ (0700) with keystore.b64 (Base64 of a PKCS#12 of the
// server key, its certificate and the CA) and keystore.pass (0600).
// Returns the CA certificate as PEM.
std::string WriteServerIdentity(const std::string& home,
                                const ServerIdentityOptions& options = ServerIdentityOptions());

// One client connection to 127.0.0.1:port. Connects (retrying up to 10 s
// while nothing listens) and, unless told not to, makes the handshake at once.
// Reads give up after 20 s, so a test fails rather than hangs.
class TlsClient {
 public:
  // maxVersion: 0 for any, else the highest version offered (TLS1_VERSION
  // offers TLS 1.0 alone, at security level 0).
  explicit TlsClient(uint16_t port, bool handshake = true, int maxVersion = 0);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }
  // True once the handshake succeeded.
  bool Handshake();
  bool handshaken() const { return handshaken_; }
  // Writes all of data over TLS: false when the connection failed first.
  bool Send(const std::string& data);
  // Decrypted bytes until the service closes (close_notify or end of
  // stream) or 20 s pass.
  std::string ReadToEnd();
  // True when the service ended the connection (end of stream, reset or a
  // TLS failure) before 20 s passed; what it sent is dropped.
  bool WaitClosed();

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
};

// The whole reply (head and body) of request sent over a fresh TLS
// connection; "" when there is none.
std::string TlsExchange(uint16_t port, const std::string& request);

// A POST of body to "/" with Content-Length.
std::string PostRequest(const std::string& body);

}  // namespace wydtest
