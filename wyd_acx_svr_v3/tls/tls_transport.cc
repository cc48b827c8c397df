#include "wyd_acx_svr_v3/tls/tls_transport.h"

#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"
#include "xcore/log.h"
#include "xnet/sock.h"

namespace {

constexpr int kReadSize = 16384;

SSL* SessionOf(const ServiceConnection* c) {
  return static_cast<SSL*>(c->session);
}

// What went wrong in the SSL call that gave error e: errno's text for
// SSL_ERROR_SYSCALL (error the errno value right after the call), else the
// text of the first queued error.
std::string FailureText(int e, int error) {
  unsigned long code = ERR_peek_error();
  if (e == SSL_ERROR_SYSCALL || code == 0) return error != 0 ? std::strerror(error) : "no error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

int32_t TlsReadToChain(ByteChain* chain, SSL* ssl, int32_t limit) {
  if (chain == nullptr || ssl == nullptr) return WYD_ERR_ARG;
  char buffer[kReadSize];
  int32_t total = 0;
  int32_t result = 0;
  while (total < limit) {
    ERR_clear_error();
    int n = SSL_read(ssl, buffer, std::min(kReadSize, limit - total));
    if (n > 0) {
      bytechain_append(chain, buffer, n);
      total += n;
      if (SSL_pending(ssl) < 1) break;
      continue;
    }
    int error = errno;
    int e = SSL_get_error(ssl, n);
    if (e == SSL_ERROR_ZERO_RETURN) {
      total = 0;
    } else if (e == SSL_ERROR_WANT_READ) {
      if (total == 0) result = SVR_TLS_WOULDBLOCK;
    } else {
      XCORE_REPORT("SSL_read failed %d (%s)", e, FailureText(e, error).c_str());
      result = -1;
    }
    break;
  }
  // Requests may carry PINs.
  OPENSSL_cleanse(buffer, sizeof buffer);
  ERR_clear_error();
  return result != 0 ? result : total;
}

const char* TlsTransport::Prepare() {
  // The socket BIO writes with write(): a peer gone away must be an error of
  // the write, not a signal that ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  xopl_store* loaded = nullptr;
  std::vector<X509Ptr> chain;
  if (LoadServerIdentity(&loaded, nullptr, &chain) != 0)
    return "CertficateLoading fail,Unable to start service";
  identity_.reset(loaded);
  context_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = context_.get();
  if (ctx == nullptr) return "SSL_CTX fail,Unable to start service";
  // Browsers have not offered less than TLS 1.2 for years; older versions
  // are only a downgrade risk. A client that closes without close_notify has
  // closed, as over plain TCP.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(ctx, identity_->pCert) <= 0)
    return "Certificate of configuration fail,Unable to start service";
  if (SSL_CTX_use_PrivateKey(ctx, identity_->pKey) <= 0)
    return "key of configuration fail,Unable to start service";
  if (SSL_CTX_check_private_key(ctx) == 0) return "Check key fail,Unable to start service";
  // The CA goes after the server's certificate, so clients see the whole chain.
  for (const auto& cert : chain) SSL_CTX_add1_chain_cert(ctx, cert.get());
  SSL_CTX_set_cipher_list(ctx, "DEFAULT");
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  ERR_clear_error();
  return nullptr;
}

void TlsTransport::BeforeServing() {
  // A Firefox profile that does not trust our CA yet gets it before the
  // first page connects; other outcomes are left to the configuration dialog.
  if (CheckFirefoxPrefs() == TRUST_ERR_PROFILE_LACKS_CA) RepairFirefoxPrefs();
}

int32_t TlsTransport::Open(int listenSocket, ServiceConnection* c) {
  SSL* ssl = SSL_new(context_.get());
  if (ssl == nullptr) {
    XCORE_REPORT("SSL_new failed (%s)", FailureText(SSL_ERROR_SSL, 0).c_str());
    ERR_clear_error();
    return -1;
  }
  int32_t ret = tcp_.Open(listenSocket, c);
  if (ret != 0) {
    SSL_free(ssl);
    return ret;
  }
  c->session = ssl;
  return 0;
}

int32_t TlsTransport::MakeReady(ServiceConnection* c) {
  SSL* ssl = SessionOf(c);
  if (int32_t ret = xnet_setNonBlocking(c->socket); ret != 0) return ret;
  if (SSL_set_fd(ssl, c->socket) != 1) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs_);
  for (;;) {
    ERR_clear_error();
    int r = SSL_accept(ssl);
    if (r == 1) return 0;
    int error = errno;
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      XCORE_REPORT("SSL_accept failed %d (%s)", e, FailureText(e, error).c_str());
      ERR_clear_error();
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      XCORE_REPORT("SSL_accept: no handshake within %d ms", idleMs_);
      return -1;
    }
    int32_t ready =
        xnet_waitReady(c->socket, e == SSL_ERROR_WANT_WRITE, static_cast<int32_t>(left));
    if (ready < 0) return ready;
  }
}

int32_t TlsTransport::Read(ServiceConnection* c, ByteChain* chain, int32_t limit) {
  int32_t r = TlsReadToChain(chain, SessionOf(c), limit);
  return r == SVR_TLS_WOULDBLOCK ? XNET_ERR_WOULDBLOCK : r;
}

int32_t TlsTransport::WaitReadable(ServiceConnection* c, int32_t timeoutMs) {
  if (SSL_has_pending(SessionOf(c)) == 1) return 1;
  return xnet_waitReady(c->socket, false, timeoutMs);
}

// Without partial writes, a repeated SSL_write with the same text goes on
// where the last one stopped.
int32_t TlsTransport::Write(ServiceConnection* c, const char* text, int32_t length) {
  SSL* ssl = SessionOf(c);
  if (length <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    int n = SSL_write(ssl, text, length);
    if (n > 0) return 0;
    int error = errno;
    int e = SSL_get_error(ssl, n);
    if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
      XCORE_REPORT("SSL_write failed %d (%s)", e, FailureText(e, error).c_str());
      ERR_clear_error();
      return XNET_ERR_SEND;
    }
    int32_t ready = xnet_waitReady(c->socket, e == SSL_ERROR_WANT_WRITE, idleMs_);
    if (ready == 0) XCORE_REPORT("SSL_write: no progress for %d ms, reply given up", idleMs_);
    if (ready <= 0) return ready == 0 ? XNET_ERR_SEND : ready;
  }
}

void TlsTransport::BeforeReply(ServiceConnection*) {
  wyd_acx_logInfo("------------new httpdata-------------------\n");
}

void TlsTransport::Shutdown(ServiceConnection* c) {
  SSL* ssl = SessionOf(c);
  // After a fatal error the connection is in no state for close_notify.
  if (ssl != nullptr && SSL_is_init_finished(ssl) == 1) {
    ERR_clear_error();
    SSL_shutdown(ssl);
    ERR_clear_error();
  }
  tcp_.Shutdown(c);
}

void TlsTransport::Close(ServiceConnection* c) {
  SSL_free(SessionOf(c));
  c->session = nullptr;
  tcp_.Close(c);
}

void TlsTransport::Finish() {
  context_.reset();
  identity_.reset();
}
