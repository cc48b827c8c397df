#include "wyd_acx_svr_v3/request_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "wyd_acx_svr_v3/chunked_body.h"
#include "wyd_acx_svr_v3/request_limits.h"
#include "xnet/sock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLengthHeader[] = "Content-Length: ";
constexpr int32_t kLengthHeaderSize = sizeof kLengthHeader - 1;
constexpr int32_t kMaxLengthText = 15;

// Reads a length as atoi does (blanks, sign, digits), without overflow.
int64_t ParseLength(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// Content-Length framing. Searches resume where the last one stopped, so a
// long request arriving in many pieces is scanned once.
class LengthFraming {
 public:
  // Looks at what has arrived; true once the body holds Content-Length bytes.
  bool Complete(const ByteChain* request, int32_t length) {
    if (state_ == kSearching) FindHeader(request, length);
    if (state_ != kKnown || length_ < 0) return false;
    if (blank_ < 0) {
      blank_ = bytechain_findText(std::max(blankFrom_, headerAt_), request, "\r\n\r\n");
      if (blank_ < 0) {
        blankFrom_ = std::max(0, length - 3);
        return false;
      }
    }
    return length - blank_ - 4 >= length_;
  }

 private:
  // A header at the very start, or one whose value is empty or longer than 15
  // characters, counts as no header at all.
  void FindHeader(const ByteChain* request, int32_t length) {
    int32_t at = bytechain_findText(headerFrom_, request, kLengthHeader);
    if (at < 0) {
      headerFrom_ = std::max(0, length - (kLengthHeaderSize - 1));
      return;
    }
    if (at == 0) {
      state_ = kNone;
      return;
    }
    headerFrom_ = at;
    int32_t valueAt = at + kLengthHeaderSize;
    int32_t lineEnd = bytechain_findText(valueAt, request, "\r\n");
    if (lineEnd < 0) return;
    int32_t size = lineEnd - valueAt;
    if (size < 1 || size > kMaxLengthText) {
      state_ = kNone;
      return;
    }
    char text[kMaxLengthText + 1] = {};
    bytechain_copyRange(text, valueAt, request, size);
    // A negative length can never be reached: such a request waits for more.
    length_ = ParseLength(text);
    headerAt_ = at;
    state_ = kKnown;
  }

  enum { kSearching, kKnown, kNone } state_ = kSearching;
  int32_t headerFrom_ = 0;
  int32_t headerAt_ = 0;
  int64_t length_ = 0;
  int32_t blank_ = -1;
  int32_t blankFrom_ = 0;
};

}  // namespace

RequestRead ReadRequest(ServiceTransport* transport, ServiceConnection* c, ByteChain* request) {
  LengthFraming framing;
  ChunkScan chunks;
  Clock::time_point lastByte = Clock::now();
  int32_t length = bytechain_length(request);
  for (;;) {
    int32_t r = transport->Read(c, request, SVR_MAX_REQUEST + 1 - length);
    bool gone = r == 0 || (r < 0 && r != XNET_ERR_WOULDBLOCK);
    if (r > 0) {
      length += r;
      lastByte = Clock::now();
    } else if (r == 0) {
      length = bytechain_length(request);  // bytes read before the peer closed count too
    }
    if (length > 0) {
      if (bytechain_startsWith(request, "OPTIONS", 7) == 1) return RequestRead::kPreflight;
      if (length > SVR_MAX_REQUEST) return RequestRead::kDropped;
      // Both framings are watched; a complete chunked body wins as it does not wait.
      if (ChunkScanAdvance(&chunks, request, length) == 1 || framing.Complete(request, length))
        return RequestRead::kComplete;
    }
    if (gone) return RequestRead::kDropped;

    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte);
    int32_t wait = SVR_IDLE_TIMEOUT_MS - static_cast<int32_t>(idle.count());
    if (wait <= 0 || transport->WaitReadable(c, wait) <= 0) return RequestRead::kDropped;
  }
}
