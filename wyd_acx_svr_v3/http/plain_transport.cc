#include "wyd_acx_svr_v3/http/plain_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "wyd_acx_svr_v3/http/request_limits.h"
#include "xcore/lasterror.h"
#include "xnet/sock.h"

int32_t PlainTransport::Open(int listenSocket, ServiceConnection* c) {
  int s;
  do {
    // Non-blocking from the start (no fcntl calls per connection), and never
    // inherited by a helper program the service starts.
    s = ::accept4(listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    xcore_setLastError(errno);
    xnet_reportWsaError("accept");
    return XNET_ERR_ACCEPT;
  }
  c->socket = s;
  return 0;
}

int32_t PlainTransport::MakeReady(ServiceConnection*) {
  return 0;  // Open accepted the socket non-blocking
}

int32_t PlainTransport::Read(ServiceConnection* c, ByteChain* chain, int32_t limit) {
  return xnet_recvAtMost(c->socket, chain, limit);
}

int32_t PlainTransport::WaitReadable(ServiceConnection* c, int32_t timeoutMs) {
  return xnet_waitReady(c->socket, false, timeoutMs);
}

// A reader that stops taking bytes holds the rest back; after the idle limit
// without progress the reply is given up.
int32_t PlainTransport::Write(ServiceConnection* c, const char* text, int32_t length) {
  int32_t sent = 0;
  while (sent < length) {
    int32_t n = xnet_sendAll(length - sent, c->socket, text + sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n != XNET_ERR_WOULDBLOCK) return n;
    int32_t ready = xnet_waitReady(c->socket, true, SVR_IDLE_TIMEOUT_MS);
    if (ready <= 0) return ready == 0 ? XNET_ERR_SEND : ready;
  }
  return 0;
}

void PlainTransport::Shutdown(ServiceConnection* c) {
  ::shutdown(c->socket, SHUT_WR);
}

void PlainTransport::Close(ServiceConnection* c) {
  if (c->socket >= 0) ::close(c->socket);
  c->socket = -1;
}
