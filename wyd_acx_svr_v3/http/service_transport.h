// How the service loop sees a connection: the plain socket transport and the
// TLS transport implement these operations each in their own way.
#pragma once

#include <cstdint>

#include "xnet/bytechain.h"

struct ServiceConnection {
  int socket = -1;
  void* session = nullptr;  // the transport's own per-connection object, if any
};

class ServiceTransport {
 public:
  virtual ~ServiceTransport() = default;

  // Before the socket library starts: null, or the text of a failed start.
  virtual const char* Prepare() { return nullptr; }
  // Once, before the first connection is accepted.
  virtual void BeforeServing() {}
  // Accepts the next connection on the listening socket: 0 or a negative code.
  virtual int32_t Open(int listenSocket, ServiceConnection* c) = 0;
  // Readies an accepted connection for non-blocking reads: 0 or a negative code.
  virtual int32_t MakeReady(ServiceConnection* c) = 0;
  // Adds at most limit bytes to the chain: the count, 0 once the peer closed,
  // XNET_ERR_WOULDBLOCK when nothing is available now, another negative code
  // on failure.
  virtual int32_t Read(ServiceConnection* c, ByteChain* chain, int32_t limit) = 0;
  // Waits up to timeoutMs until Read may have something: 1, 0 on timeout, or
  // a negative code.
  virtual int32_t WaitReadable(ServiceConnection* c, int32_t timeoutMs) = 0;
  // Writes all length bytes: 0, or a negative code (the connection is then given up).
  virtual int32_t Write(ServiceConnection* c, const char* text, int32_t length) = 0;
  // Just before the reply to a request is written.
  virtual void BeforeReply(ServiceConnection*) {}
  // Ends the exchange orderly before Close, whether or not a reply was written.
  virtual void Shutdown(ServiceConnection*) {}
  // Closes the connection and frees what Open made.
  virtual void Close(ServiceConnection* c) = 0;
  // After the last connection: frees what Prepare made.
  virtual void Finish() {}
};
