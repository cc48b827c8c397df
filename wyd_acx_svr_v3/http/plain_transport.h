// The plain HTTP transport over non-blocking POSIX sockets.
#pragma once

#include "wyd_acx_svr_v3/http/service_transport.h"

class PlainTransport : public ServiceTransport {
 public:
  int32_t Open(int listenSocket, ServiceConnection* c) override;
  int32_t MakeReady(ServiceConnection* c) override;
  int32_t Read(ServiceConnection* c, ByteChain* chain, int32_t limit) override;
  int32_t WaitReadable(ServiceConnection* c, int32_t timeoutMs) override;
  int32_t Write(ServiceConnection* c, const char* text, int32_t length) override;
  // Ends the sending side, so the client sees the end of the reply before
  // the loop's clean-up of the request.
  void Shutdown(ServiceConnection* c) override;
  void Close(ServiceConnection* c) override;
};
