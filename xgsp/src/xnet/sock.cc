#include "xnet/sock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

// Records errno as the last platform error and says whether it only means "not now".
bool WouldBlock() {
  int e = errno;
  xcore_setLastError(e);
  return e == EAGAIN || e == EWOULDBLOCK;
}

}  // namespace

// POSIX sockets need no library start-up; the call stays so the service
// start reads the same on every platform.
int32_t xnet_startup() {
  return 0;
}

int32_t xnet_setNonBlocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    xcore_setLastError(errno);
    xnet_reportWsaError("ioctlsocket");
    return XNET_ERR_NONBLOCK;
  }
  return 0;
}

int32_t xnet_recv(int socket, ByteChain* chain) {
  return xnet_recvAtMost(socket, chain, INT_MAX);
}

int32_t xnet_recvAtMost(int socket, ByteChain* chain, int32_t limit) {
  if (socket < 0 || chain == nullptr) return XCORE_ERR_ARG;
  int32_t total = 0;
  ByteChain* node = chain;
  while (total < limit) {
    node = bytechain_spaceNode(node);  // from the last node filled: long chains stay cheap
    int32_t want = node->free < limit - total ? node->free : limit - total;
    ssize_t n =
        ::recv(socket, node->data + (node->capacity - node->free), static_cast<size_t>(want), 0);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock()) return total > 0 ? total : XNET_ERR_WOULDBLOCK;
      xnet_reportWsaError("recv");
      return XNET_ERR_RECV;
    }
    node->free -= static_cast<int32_t>(n);
    total += static_cast<int32_t>(n);
  }
  return total;
}

int32_t xnet_sendAll(int32_t length, int socket, const char* text) {
  if (socket < 1 || text == nullptr || length < 1) return XCORE_ERR_ARG;
  int32_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL: a peer gone away is a send error here, not a process signal.
    ssize_t n = ::send(socket, text + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n == 0) {
      XCORE_REPORT("%d send return 0, it's not a error, just a warning", socket);
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock()) return sent > 0 ? sent : XNET_ERR_WOULDBLOCK;
      xnet_reportWsaError("send");
      return XNET_ERR_SEND;
    }
    sent += static_cast<int32_t>(n);
  }
  return sent;
}

int32_t xnet_waitReady(int socket, bool forWrite, int32_t timeoutMs) {
  pollfd p{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) {
      xcore_setLastError(errno);
      xnet_reportWsaError("poll");
      return XNET_ERR_POLL;
    }
  }
}

void xnet_reportWsaError(const char* apiName) {
  XCORE_REPORT("WSA error %d from %s", xcore_getLastError(), apiName);
}
