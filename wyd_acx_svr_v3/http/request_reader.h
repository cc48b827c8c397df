// Reading one request from a connection: the header block, framing by
// Content-Length or by a chunked body, the preflight, the interim answer to
// "Expect: 100-continue", and the limits that keep a page from holding the
// service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wyd_acx_svr_v3/http/chunked_body.h"
#include "wyd_acx_svr_v3/http/request_limits.h"
#include "wyd_acx_svr_v3/http/service_transport.h"
#include "xnet/bytechain.h"

// The header block, its blank line included, may be at most this long.
inline constexpr int32_t SVR_MAX_HEAD = 16 * 1024;
// A request must be whole this long after its first byte.
inline constexpr int32_t SVR_REQUEST_DEADLINE_MS = 30000;

struct RequestLimits {
  int32_t idleMs = SVR_IDLE_TIMEOUT_MS;          // without a new byte (or without any)
  int32_t deadlineMs = SVR_REQUEST_DEADLINE_MS;  // from the first byte
};

// The header block of a request: the request line and the header lines
// before the first blank line.
class RequestHead {
 public:
  // Looks at the first length bytes of a growing request (each byte is read
  // once over all calls). 1 once the blank line has arrived, 0 while it may
  // still come, -1 when the first SVR_MAX_HEAD bytes hold none.
  int32_t Scan(const ByteChain* request, int32_t length);
  // Scan of the whole request: true when it holds a whole header block.
  bool Parse(const ByteChain* request);

  // After Scan returned 1: the position of the first byte after the blank line.
  int32_t bodyStart() const { return bodyStart_; }
  // The values of the header lines called name (letter case aside), in order,
  // blanks and tabs around them trimmed. Views into this object.
  std::vector<std::string_view> Values(std::string_view name) const;
  // The first of Values(name), or none.
  std::optional<std::string_view> Value(std::string_view name) const;

 private:
  std::string text_;  // the request's first bytes, up to the blank line once found
  int32_t bodyStart_ = -1;
};

// Follows a growing request and tells when it is whole. Once the header block
// has arrived: a Transfer-Encoding header (any value) means a chunked body;
// otherwise Content-Length (1 to 15 digits, every such header alike) counts
// the body bytes; without either the request ends with its header block.
class RequestFraming {
 public:
  enum State {
    kMore,       // more bytes must arrive
    kComplete,   // the request is whole (bytes beyond its body may follow)
    kMalformed,  // the request can never be whole: drop it
  };
  // Looks at what has arrived; call after every read with the request's
  // current length. Once it returned kComplete or kMalformed, call no more.
  State Advance(const ByteChain* request, int32_t length);
  // True once, when the header block asked for "Expect: 100-continue" and the
  // body has not all arrived: the interim answer is due.
  bool TakeContinue();

 private:
  State Framed(const ByteChain* request, int32_t length);

  RequestHead head_;
  enum { kHead, kLength, kChunked } framing_ = kHead;
  int64_t contentLength_ = 0;
  ChunkScan chunks_;
  bool continueDue_ = false;
};

enum class RequestRead {
  kComplete,   // a whole request is in the chain
  kPreflight,  // an OPTIONS request: answered without parsing
  kDropped,    // nothing, malformed, too much or too late: closed without a reply
};

// Reads into the (empty) request chain until one of the outcomes holds. A
// request that stays idle or is not whole in time is dropped. When the client
// waits for it, writes "HTTP/1.1 100 Continue" before the body.
RequestRead ReadRequest(ServiceTransport* transport, ServiceConnection* c, ByteChain* request,
                        const RequestLimits& limits = RequestLimits());

// Who sent a request, as far as its header block tells.
struct RequestSender {
  // The value of its one Origin header; empty when there is none, when it is
  // empty or "null", or when there are several (a request the page cannot
  // vouch for). Only this may match a trusted origin or a remembered yes.
  std::string origin;
  // The scheme, host and port (the port only when given) of its Referer, as
  // "scheme://host[:port]" in lower case; empty when it is missing or not an
  // absolute URL. Only names the page in a dialog.
  std::string referer;
};

// The sender of request; both empty for a request without a whole header
// block.
RequestSender SenderOf(const ByteChain* request);
