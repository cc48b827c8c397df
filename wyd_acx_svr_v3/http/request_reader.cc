/*
 * Takes a request from a connection's first byte to a verdict. ReadRequest loops over read, check
 * and wait; when the chain has grown, RequestFraming::Advance judges it, first letting RequestHead
 * collect the header block and then counting body bytes or handing the body to the chunk scanner.
 * RequestHead and RequestFraming remember between calls how far they are, so one object must
 * follow one request from its start. SenderOf works apart from that loop and parses the header
 * block anew from the chain.
 */
#include "wyd_acx_svr_v3/http/request_reader.h"

#include <algorithm>
#include <chrono>

#include "xcore/url_origin.h"
#include "xnet/sock.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Fifteen digits stay below 10 to the 15th, so LengthValue cannot overflow its int64_t.
constexpr size_t kMaxLengthDigits = 15;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length value: 1 to 15 decimal digits, else none.
std::optional<int64_t> LengthValue(std::string_view text) {
  if (text.empty() || text.size() > kMaxLengthDigits) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

int32_t RequestHead::Scan(const ByteChain* request, int32_t length) {
  if (bodyStart_ >= 0) return 1;
  // The size of text_ doubles as the count of bytes already copied, so a call copies only what
  // arrived since the last one.
  auto have = static_cast<int32_t>(text_.size());
  int32_t want = std::min(length, SVR_MAX_HEAD);
  if (want > have) {
    text_.resize(static_cast<size_t>(want));
    bytechain_copyRange(text_.data() + have, have, request, want - have);
  }
  // The blank line may be split between two reads, so the search starts three bytes before the new
  // ones: with 40 bytes held that end in CR LF CR, it starts at 37 and finds the blank line once
  // the LF arrives.
  size_t blank = text_.find(kBlankLine, static_cast<size_t>(std::max(0, have - 3)));
  if (blank != std::string::npos) {
    // Drops the last header line's own CR LF too; Values copes with a last line that has no end.
    text_.resize(blank);
    bodyStart_ = static_cast<int32_t>(blank + kBlankLine.size());
    return 1;
  }
  return want >= SVR_MAX_HEAD ? -1 : 0;
}

bool RequestHead::Parse(const ByteChain* request) {
  // Only the first SVR_MAX_HEAD bytes matter: a long request is not walked.
  int32_t length = 0;
  for (const ByteChain* node = request; node != nullptr && length < SVR_MAX_HEAD; node = node->next)
    length += node->capacity - node->free;
  return request != nullptr && Scan(request, length) == 1;
}

std::vector<std::string_view> RequestHead::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  if (bodyStart_ < 0) return values;
  std::string_view rest(text_);
  // The first line is the request line.
  for (size_t end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
    rest.remove_prefix(end + 2);
    std::string_view line = rest.substr(0, rest.find("\r\n"));
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), name))
      values.push_back(TrimBlanks(line.substr(colon + 1)));
  }
  return values;
}

std::optional<std::string_view> RequestHead::Value(std::string_view name) const {
  std::vector<std::string_view> values = Values(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

RequestFraming::State RequestFraming::Advance(const ByteChain* request, int32_t length) {
  if (framing_ == kHead) {
    int32_t scanned = head_.Scan(request, length);
    if (scanned < 0) return kMalformed;
    if (scanned == 0) return kMore;
    std::vector<std::string_view> lengths = head_.Values("Content-Length");
    // Tested first, so beside a Transfer-Encoding header a Content-Length is not even checked.
    if (head_.Value("Transfer-Encoding")) {
      framing_ = kChunked;
    } else if (!lengths.empty()) {
      std::optional<int64_t> value = LengthValue(lengths.front());
      // The values are compared as text: 5 and 05 count as different and make the request
      // malformed.
      if (!value || *value > SVR_MAX_REQUEST ||
          std::any_of(lengths.begin(), lengths.end(),
                      [&](std::string_view v) { return v != lengths.front(); }))
        return kMalformed;
      framing_ = kLength;
      contentLength_ = *value;
    } else {
      return kComplete;  // no body framing: the header block is the request
    }
    std::optional<std::string_view> expect = head_.Value("Expect");
    continueDue_ = expect && EqualsIgnoringCase(*expect, "100-continue");
  }
  // Body bytes may have come with the header block, so they are judged in the same call; if that
  // already settles the request, no interim answer is due.
  State state = Framed(request, length);
  if (state != kMore) continueDue_ = false;
  return state;
}

RequestFraming::State RequestFraming::Framed(const ByteChain* request, int32_t length) {
  if (framing_ == kLength) return length - head_.bodyStart() >= contentLength_ ? kComplete : kMore;
  int32_t chunks = ChunkScanAdvance(&chunks_, request, head_.bodyStart());
  return chunks > 0 ? kComplete : chunks < 0 ? kMalformed : kMore;
}

bool RequestFraming::TakeContinue() {
  bool due = continueDue_;
  continueDue_ = false;
  return due;
}

RequestRead ReadRequest(ServiceTransport* transport, ServiceConnection* c, ByteChain* request,
                        const RequestLimits& limits) {
  RequestFraming framing;
  Clock::time_point lastByte = Clock::now();
  Clock::time_point deadline = Clock::time_point::max();
  int32_t length = bytechain_length(request);
  ByteChain* tail = request;  // reads append from here, so long requests are not walked again
  for (;;) {
    // Asking for one byte more than allowed tells a request of exactly SVR_MAX_REQUEST bytes,
    // which passes, from a longer one, and keeps the limit at 1 or more.
    int32_t r = transport->Read(c, tail, SVR_MAX_REQUEST + 1 - length);
    // Only noted here and acted on after the framing check, so a request completed by the last
    // bytes before the close still counts.
    bool gone = r == 0 || (r < 0 && r != XNET_ERR_WOULDBLOCK);
    int32_t before = length;
    if (r > 0) {
      length += r;
    } else if (r == 0) {
      length = bytechain_length(request);  // bytes read before the peer closed count too
    }
    if (length > before) {
      lastByte = Clock::now();
      // Set once: later bytes renew only the idle limit. With the defaults, a client sending a
      // byte every 4 seconds never goes idle but is dropped 30 seconds after its first.
      if (before == 0) deadline = lastByte + std::chrono::milliseconds(limits.deadlineMs);
      while (tail->free == 0 && tail->next != nullptr) tail = tail->next;

      if (bytechain_startsWith(request, "OPTIONS", 7) == 1) return RequestRead::kPreflight;
      if (length > SVR_MAX_REQUEST) return RequestRead::kDropped;
      RequestFraming::State state = framing.Advance(request, length);
      if (state == RequestFraming::kComplete) return RequestRead::kComplete;
      if (state == RequestFraming::kMalformed) return RequestRead::kDropped;
      if (framing.TakeContinue() &&
          transport->Write(c, kContinue.data(), static_cast<int32_t>(kContinue.size())) != 0)
        return RequestRead::kDropped;
    }
    if (gone) return RequestRead::kDropped;

    Clock::time_point now = Clock::now();
    Clock::time_point until =
        std::min(lastByte + std::chrono::milliseconds(limits.idleMs), deadline);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (wait <= 0 || transport->WaitReadable(c, static_cast<int32_t>(wait)) <= 0)
      return RequestRead::kDropped;
  }
}

RequestSender SenderOf(const ByteChain* request) {
  RequestSender sender;
  RequestHead head;
  if (!head.Parse(request)) return sender;
  std::vector<std::string_view> origins = head.Values("Origin");
  if (origins.size() == 1 && origins.front() != "null")
    sender.origin = std::string(origins.front());
  std::optional<std::string_view> referer = head.Value("Referer");
  if (referer) sender.referer = xcore_urlOrigin(*referer);
  return sender;
}
