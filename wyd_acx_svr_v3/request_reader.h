// Reading one request from a connection: framing by Content-Length or by a
// chunked body, the preflight, and the limits that keep a bad peer from
// holding the service.
#pragma once

#include "wyd_acx_svr_v3/service_transport.h"
#include "xnet/bytechain.h"

enum class RequestRead {
  kComplete,   // a whole request is in the chain
  kPreflight,  // an OPTIONS request: answered without parsing
  kDropped,    // nothing, too little, too much or too late: closed without a reply
};

// Reads into the (empty) request chain until one of the outcomes holds.
RequestRead ReadRequest(ServiceTransport* transport, ServiceConnection* c, ByteChain* request);
