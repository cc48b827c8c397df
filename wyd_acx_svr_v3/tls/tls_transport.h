// The HTTPS transport: TLS over non-blocking POSIX sockets with the server
// identity of server_identity.h.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

#include "wyd_acx_svr_v3/http/plain_transport.h"
#include "wyd_acx_svr_v3/http/request_limits.h"
#include "wyd_acx_svr_v3/http/service_transport.h"
#include "xcore/unique_free.h"
#include "xopl/store.h"

// TlsReadToChain's code for "nothing available now".
inline constexpr int32_t SVR_TLS_WOULDBLOCK = -1053;

// Reads what the TLS connection has, at most limit bytes (limit >= 1), in
// SSL_read calls of up to 16384 bytes appended to the chain (any node of it;
// bytes go after its last used byte), until the connection holds no more
// decrypted bytes. Returns the count added; 0 once the peer has closed (bytes
// added before stay in the chain); SVR_TLS_WOULDBLOCK when nothing is
// available now; -1 on any other failure, logged as "SSL_read failed %d (%s)"
// with the SSL_get_error value and the text of the first queued error
// (errno's text for SSL_ERROR_SYSCALL); -1001 for a null chain or ssl.
int32_t TlsReadToChain(ByteChain* chain, SSL* ssl, int32_t limit);

class TlsTransport : public ServiceTransport {
 public:
  // idleMs bounds the handshake and each wait of a write without progress.
  explicit TlsTransport(int32_t idleMs = SVR_IDLE_TIMEOUT_MS) : idleMs_(idleMs) {}
  ~TlsTransport() override { Finish(); }

  // Loads the identity and makes the TLS context; the failure texts are the
  // start messages ("CertficateLoading fail,Unable to start service", ...).
  const char* Prepare() override;
  void BeforeServing() override;
  // Makes the connection's SSL object, then accepts.
  int32_t Open(int listenSocket, ServiceConnection* c) override;
  // The handshake, non-blocking; it must end within the idle limit.
  int32_t MakeReady(ServiceConnection* c) override;
  // TlsReadToChain, its SVR_TLS_WOULDBLOCK given as XNET_ERR_WOULDBLOCK.
  int32_t Read(ServiceConnection* c, ByteChain* chain, int32_t limit) override;
  // Bytes the SSL object already holds count as readable.
  int32_t WaitReadable(ServiceConnection* c, int32_t timeoutMs) override;
  // Waits for the socket as SSL_write asks; gives up after the idle limit
  // without progress.
  int32_t Write(ServiceConnection* c, const char* text, int32_t length) override;
  // Logs "------------new httpdata-------------------\n".
  void BeforeReply(ServiceConnection* c) override;
  // Sends close_notify (once the handshake is done) and ends the sending side.
  void Shutdown(ServiceConnection* c) override;
  void Close(ServiceConnection* c) override;
  // Frees the context and the identity.
  void Finish() override;

 private:
  int32_t idleMs_;
  PlainTransport tcp_;  // accepts, ends the sending side, closes
  UniqueFree<SSL_CTX, SSL_CTX_free> context_;
  StoreOwner identity_;
};
