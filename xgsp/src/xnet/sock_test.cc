/*
 * Runs the socket functions over a connected local pair: a test writes to or closes the peer end,
 * then checks what the non-blocking end returns, what the chain holds and which errno was
 * recorded. No network is needed. Tests that read make and free their own chain, while the pair
 * closes its descriptors when it goes out of scope.
 */
#include "xnet/sock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "xcore/codes.h"
#include "xcore/lasterror.h"

namespace {

// A connected pair of stream sockets; "ours" is non-blocking.
struct Pair {
  int ours = -1, peer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
    EXPECT_EQ(xnet_setNonBlocking(ours), 0);
  }
  // A test that closes an end itself sets that field to -1, or the same descriptor number would be
  // closed a second time here.
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (peer >= 0) ::close(peer);
  }
};

std::string Content(const ByteChain* c) {
  std::string s(static_cast<size_t>(bytechain_length(c)), '\0');
  if (!s.empty()) bytechain_copyOut(c, s.data(), static_cast<int32_t>(s.size()));
  return s;
}

TEST(SockTest, RecvDrainsThenWouldBlock) {
  Pair p;
  ByteChain* chain = bytechain_new();
  // A silent but open peer gives the would-block code; 0 is kept for a closed one.
  EXPECT_EQ(xnet_recv(p.ours, chain), XNET_ERR_WOULDBLOCK);
  EXPECT_EQ(xcore_getLastError(), EAGAIN);
  std::string data(20000, 'r');  // more than two nodes
  ASSERT_EQ(::write(p.peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(xnet_recv(p.ours, chain), 20000);
  // With a timeout of 0 the poll returns at once, so 0 shows that the drain left nothing waiting.
  EXPECT_EQ(xnet_waitReady(p.ours, false, 0), 0);
  ASSERT_EQ(::write(p.peer, "tail", 4), 4);
  EXPECT_EQ(xnet_waitReady(p.ours, false, 1000), 1);
  // The limit splits the four bytes: "ta" now and "il" after the close, as a stream hands over
  // what was queued before it reports the end.
  EXPECT_EQ(xnet_recvAtMost(p.ours, chain, 2), 2);
  ::close(p.peer);
  p.peer = -1;
  EXPECT_EQ(xnet_recv(p.ours, chain), 2);  // the rest: a short read ends the call
  EXPECT_EQ(xnet_recv(p.ours, chain), 0);  // closed: the last bytes stay
  EXPECT_EQ(Content(chain), data + "tail");
  EXPECT_EQ(xnet_recv(-1, chain), XCORE_ERR_ARG);
  EXPECT_EQ(xnet_recv(p.ours, nullptr), XCORE_ERR_ARG);
  bytechain_free(chain);
}

TEST(SockTest, SendAllStopsWhenTheSocketWouldBlock) {
  Pair p;
  // Nobody reads the peer, so 4 MiB is meant to overfill the socket buffer: the first send stops
  // part way with a count, and the next, which can place nothing, gets the would-block code.
  std::string big(4 << 20, 's');
  int32_t sent = xnet_sendAll(static_cast<int32_t>(big.size()), p.ours, big.data());
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int32_t>(big.size()));
  EXPECT_EQ(xnet_sendAll(1, p.ours, "x"), XNET_ERR_WOULDBLOCK);
  EXPECT_EQ(xnet_waitReady(p.ours, true, 0), 0);
  EXPECT_EQ(xnet_sendAll(0, p.ours, "x"), XCORE_ERR_ARG);
  // Descriptor 0 is refused by the send, although the receive functions only refuse negative ones.
  EXPECT_EQ(xnet_sendAll(1, 0, "x"), XCORE_ERR_ARG);
  EXPECT_EQ(xnet_sendAll(1, p.ours, nullptr), XCORE_ERR_ARG);
  ::close(p.peer);
  p.peer = -1;
  EXPECT_EQ(xnet_sendAll(1, p.ours, "x"), XNET_ERR_SEND);
  EXPECT_EQ(xcore_getLastError(), EPIPE);
}

TEST(SockTest, RecvFillsManyNodesInOrderAndKeepsItsLimit) {
  Pair p;
  int size = 1 << 20;
  ::setsockopt(p.peer, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  std::string data;
  // Counting numbers make a lost or swapped piece show up in the final comparison.
  for (int i = 0; data.size() < 700000; ++i) data += std::to_string(i) + ",";
  // The blocking writes stall whenever the buffer is full, so they need a thread beside the reads.
  std::thread writer([&] {
    for (size_t at = 0; at < data.size();) {
      ssize_t n = ::write(p.peer, data.data() + at, data.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  ByteChain* chain = bytechain_new();
  bytechain_appendText(chain, "head:");  // reads go on after the used part
  // At most three nodes and a bit, then the rest; a later node of the chain
  // may stand for the chain.
  int32_t limit = 3 * BYTECHAIN_NODE_SIZE + 5;
  int32_t got = 0;
  // A call may return early, so each one is given only what remains of the limit.
  while (got < limit && xnet_waitReady(p.ours, false, 5000) == 1) {
    int32_t n = xnet_recvAtMost(p.ours, chain, limit - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(got, limit);
  // Five bytes of "head:" plus the limit make three full nodes and 10 bytes more, so this third
  // node exists and the walk can start from it.
  ByteChain* later = chain->next->next;
  while (got < static_cast<int32_t>(data.size()) && xnet_waitReady(p.ours, false, 5000) == 1) {
    int32_t n = xnet_recv(p.ours, later);
    ASSERT_GT(n, 0);
    got += n;
  }
  writer.join();
  EXPECT_EQ(Content(chain), "head:" + data);
  // Every node before the last used one is full: the chain stays addressable.
  for (const ByteChain* n = chain; n->next != nullptr && n->next->free < n->next->capacity;
       n = n->next)
    EXPECT_EQ(n->free, 0);
  bytechain_free(chain);
}

TEST(SockTest, RecvFailureAndBadSocket) {
  EXPECT_EQ(xnet_setNonBlocking(-1), XNET_ERR_NONBLOCK);
  ByteChain* chain = bytechain_new();
  // The number passes the argument check, so the failure comes from the read itself.
  EXPECT_EQ(xnet_recv(1000000, chain), XNET_ERR_RECV);
  EXPECT_EQ(xcore_getLastError(), EBADF);
  bytechain_free(chain);
  EXPECT_EQ(xnet_startup(), 0);
}

}  // namespace
