#include "xnet/sock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"

namespace {

// Nodes one vectored read fills at most (4 MiB).
constexpr int kMaxReadNodes = 512;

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
  int32_t grow = 0;  // new nodes the next read may add to the free space already there
  ByteChain* node = chain;
  while (total < limit) {
    node = bytechain_spaceNode(node);  // from the last node filled: long chains stay cheap
    iovec iov[kMaxReadNodes];
    ByteChain* nodes[kMaxReadNodes];
    int count = 0;
    int32_t room = 0;
    int added = kMaxReadNodes;  // index of the first node added here: its bytes are not zeroed
    for (ByteChain* n = node;; n = n->next) {
      int32_t take = std::min(n->free, limit - total - room);
      iov[count] = {n->data + (n->capacity - n->free), static_cast<size_t>(take)};
      nodes[count++] = n;
      room += take;
      if (count == kMaxReadNodes || room >= limit - total) break;
      if (n->next == nullptr) {
        if (grow == 0) break;
        bytechain_addNode(n);
        --grow;
        if (added == kMaxReadNodes) added = count;
      }
    }
    ssize_t n = ::readv(socket, iov, count);
    // Mark what the read filled; new nodes get their unused bytes zeroed.
    auto got = static_cast<int32_t>(std::max<ssize_t>(n, 0));
    total += got;
    for (int i = 0; i < count; ++i) {
      int32_t used = std::min(got, static_cast<int32_t>(iov[i].iov_len));
      nodes[i]->free -= used;
      got -= used;
      if (i >= added && nodes[i]->free > 0)
        std::memset(nodes[i]->data + (nodes[i]->capacity - nodes[i]->free), 0,
                    static_cast<size_t>(nodes[i]->free));
    }
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock()) return total > 0 ? total : XNET_ERR_WOULDBLOCK;
      xnet_reportWsaError("recv");
      return XNET_ERR_RECV;
    }
    // A short read took all that was waiting: asking again would only say
    // so, one system call more per request.
    if (n < room) break;
    // A read that filled all it was given likely left more waiting: offer
    // twice as many nodes next time. A small request adds no node it does
    // not fill.
    grow = std::min(kMaxReadNodes, 2 * count);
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
