/*
 * Makes the TLS identity that a service under test loads, and talks to that service over loopback.
 * WriteServerIdentity builds a CA and a server certificate through NewCert, stores the server side
 * as a keystore under the data home and hands back the CA as PEM. TlsClient goes from TCP connect
 * through the handshake to writing and reading, with fd_ and handshaken_ deciding how far a call
 * gets. TlsExchange strings these steps together for one request.
 */
#include "tests/support/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace wydtest {
namespace {

// The context names both certificates because values such as "hash" and "keyid" are worked out
// from them. X509_add_ext stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-issued; issuerKey must then be the private half of key
// for the signature to verify.
SharedX509 NewCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial,
                   std::time_t notBefore, std::time_t notAfter,
                   const std::vector<std::pair<int, const char*>>& extensions) {
  SharedX509 cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const uint8_t*>(cn), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &notBefore);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &notAfter);
  // The key goes in before the extensions, as the "hash" identifier is taken from it. Signing
  // comes last because the signature covers everything set before it.
  X509_set_pubkey(cert.get(), key);
  for (const auto& [nid, value] : extensions)
    AddExtension(cert.get(), issuer != nullptr ? issuer : cert.get(), nid, value);
  X509_sign(cert.get(), issuerKey, EVP_sha256());
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied before BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace

std::string WriteServerIdentity(const std::string& home, const ServerIdentityOptions& options) {
  // One CA key per process saves a slow RSA generation on later calls; the server uses a different
  // key, the shared one.
  static SharedPkey caKey = NewKey(KeyKind::kRsa2048);
  SharedPkey serverKey = SharedKey(KeyKind::kRsa2048);
  std::time_t now = std::time(nullptr);
  SharedX509 ca =
      NewCert("wyd_acx local CA test@localhost", caKey.get(), nullptr, caKey.get(), 1, now - 86400,
              now + 825 * 86400,
              {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
               {NID_key_usage, "critical,keyCertSign,cRLSign"},
               {NID_subject_key_identifier, "hash"},
               {NID_name_constraints,
                "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255"}});
  // Only this certificate follows options: with notAfter = now - 60 it is expired while the CA
  // stays valid.
  SharedX509 server = NewCert("localhost", serverKey.get(), ca.get(), caKey.get(), 2,
                              options.notBefore != 0 ? options.notBefore : now - 86400,
                              options.notAfter != 0 ? options.notAfter : now + 825 * 86400,
                              {{NID_basic_constraints, "CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                               {NID_authority_key_identifier, "keyid"}});
  TestCert leaf{server, serverKey, {}, "", {}, ""};
  std::vector<uint8_t> p12 = MakePkcs12(leaf, options.password, {ca}, "wyd_acx server");

  std::string dir = home + "/tls";
  std::filesystem::create_directories(dir);
  ::chmod(home.c_str(), 0700);
  ::chmod(dir.c_str(), 0700);
  WriteFile(dir + "/keystore.b64", Base64(p12));
  WriteFile(dir + "/keystore.pass", options.password);
  ::chmod((dir + "/keystore.b64").c_str(), 0600);
  ::chmod((dir + "/keystore.pass").c_str(), 0600);
  return Pem(ca.get());
}

TlsClient::TlsClient(uint16_t port, bool handshake, int maxVersion) {
  // Up to 1000 tries 10 ms apart give a starting service about 10 s to listen. Each try takes a
  // new socket, and fd_ goes back to -1 so that a final failure shows as not connected.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    ::close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd_ < 0) return;
  // The limit holds for each blocking socket call, not for a whole reply.
  timeval limit{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (maxVersion != 0) {
    // Higher security levels can rule out old protocol versions, hence level 0; a minimum of 0
    // means the lowest version supported.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, 0);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  if (handshake) Handshake();
}

TlsClient::~TlsClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
  ERR_clear_error();
}

bool TlsClient::Handshake() {
  // Without a socket ssl_ is null, so fd_ is tested first. After a success, further calls return
  // true without connecting again.
  if (fd_ >= 0 && !handshaken_) handshaken_ = SSL_connect(ssl_) == 1;
  ERR_clear_error();
  return handshaken_;
}

bool TlsClient::Send(const std::string& data) {
  for (size_t at = 0; handshaken_ && at < data.size();) {
    // Chunks of at most 1 MiB keep the length within int: 2,500,000 bytes go out as 1,048,576
    // twice and then 402,848.
    int n = SSL_write(ssl_, data.data() + at,
                      static_cast<int>(std::min<size_t>(data.size() - at, 1 << 20)));
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return handshaken_;
}

std::string TlsClient::ReadToEnd() {
  std::string reply;
  char buffer[16384];
  for (int n; handshaken_ && (n = SSL_read(ssl_, buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ERR_clear_error();
  return reply;
}

bool TlsClient::WaitClosed() {
  char buffer[16384];
  for (;;) {
    // This reads the socket beneath ssl_, so records taken here are lost to ReadToEnd. A timeout
    // sets another errno and gives false.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string TlsExchange(uint16_t port, const std::string& request) {
  TlsClient client(port);
  if (!client.Send(request)) return "";
  return client.ReadToEnd();
}

std::string PostRequest(const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace wydtest
