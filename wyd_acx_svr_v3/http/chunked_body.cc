/*
 * Parses chunked request bodies held in a byte chain. One function reads a single chunk and tells
 * whether it is whole, malformed, the last one or still arriving, and the rest is built on it. The
 * scan for a growing request keeps its reader between calls and moves it one whole chunk at a
 * time; the completeness check runs that scan once from the first size line. Rewriting collects
 * the head and the chunk data in a separate text and touches the chain only after reading is over.
 */
#include "wyd_acx_svr_v3/http/chunked_body.h"

#include <openssl/crypto.h>

#include <string>

#include "wyd_acx_svr_v3/http/request_limits.h"
#include "wyd_acx_svr_v3/http/request_reader.h"

namespace {

constexpr int32_t kMaxSizeLine = 31;

// -1 unless c is a hexadecimal digit.
int HexDigit(int32_t c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// dataStart is a position in the request, not in the body; both numbers carry meaning only for
// kData.
struct Chunk {
  enum Kind { kIncomplete, kMalformed, kLast, kData } kind;
  int32_t dataStart;
  int32_t dataLength;
};

// Reads the chunk at the reader; on a complete chunk the reader ends after it.
Chunk ReadChunk(ByteChainReader* r) {
  int64_t value = 0;
  int32_t length = 0;
  bool zero = true;  // every digit so far is "0"
  for (;;) {
    int32_t b = bytechain_readNext(r);
    if (b < 0) return {Chunk::kIncomplete, 0, 0};
    // A CR that is the last byte received may still get its LF, so it counts as incomplete; with
    // any other byte after it the chunk is malformed.
    if (b == '\r') {
      ByteChainReader peek = *r;
      int32_t next = bytechain_readNext(&peek);
      if (next < 0) return {Chunk::kIncomplete, 0, 0};
      if (next != '\n') return {Chunk::kMalformed, 0, 0};
      *r = peek;
      break;
    }
    int digit = HexDigit(b);
    if (digit < 0 || length == kMaxSizeLine) return {Chunk::kMalformed, 0, 0};
    ++length;
    zero = zero && digit == 0;
    value = value * 16 + digit;
    // Tested after each digit, so value stops at the first digit past the limit; 31 unchecked
    // digits would need 124 bits and overflow.
    if (value > SVR_MAX_REQUEST) return {Chunk::kMalformed, 0, 0};  // no chunk can be that long
  }
  if (length == 0) return {Chunk::kMalformed, 0, 0};
  if (length == 1 && zero) return {Chunk::kLast, 0, 0};
  int32_t dataStart = r->position;
  // The skip stops short when data is still missing, and the position then falls below the
  // expected end.
  bytechain_skip(r, static_cast<int32_t>(value));
  if (r->position != dataStart + value) return {Chunk::kIncomplete, 0, 0};
  for (int32_t want : {'\r', '\n'}) {
    int32_t b = bytechain_readNext(r);
    if (b < 0) return {Chunk::kIncomplete, 0, 0};
    if (b != want) return {Chunk::kMalformed, 0, 0};
  }
  return {Chunk::kData, dataStart, static_cast<int32_t>(value)};
}

// The position of the first size line of a request with a Transfer-Encoding
// header, or -1.
int32_t FirstSizeLine(const ByteChain* request) {
  RequestHead head;
  if (!head.Parse(request) || !head.Value("Transfer-Encoding")) return -1;
  return head.bodyStart();
}

}  // namespace

int32_t ChunkScanAdvance(ChunkScan* scan, const ByteChain* request, int32_t bodyStart) {
  if (!scan->started) {
    scan->reader = bytechain_reader(request, bodyStart);
    scan->started = true;
  }
  for (;;) {
    // Reads with a copy and stores it only after a whole chunk, so the next call starts again at
    // the size line of an unfinished one. The stored reader points into the chain, which may grow
    // between calls but must not be cleared.
    ByteChainReader r = scan->reader;
    Chunk chunk = ReadChunk(&r);
    if (chunk.kind == Chunk::kLast) return 1;
    if (chunk.kind == Chunk::kIncomplete) return 0;
    if (chunk.kind == Chunk::kMalformed) return -1;
    scan->reader = r;
  }
}

int32_t ChunkedBodyComplete(const ByteChain* request) {
  if (request == nullptr) return 0;
  int32_t start = FirstSizeLine(request);
  if (start < 0) return 0;
  ChunkScan scan;
  return ChunkScanAdvance(&scan, request, start) == 1 ? 1 : 0;
}

int32_t DechunkBody(ByteChain* request) {
  if (request == nullptr) return 0;
  int32_t cursor = FirstSizeLine(request);
  if (cursor < 0) return 0;
  std::string text(static_cast<size_t>(cursor), '\0');
  bytechain_copyOut(request, text.data(), cursor);
  int32_t appended = 0;
  ByteChainReader r = bytechain_reader(request, cursor);
  for (;;) {
    Chunk chunk = ReadChunk(&r);
    if (chunk.kind == Chunk::kIncomplete || chunk.kind == Chunk::kMalformed) break;
    // A size line such as "00" gives a data chunk of length zero, which adds nothing.
    if (chunk.kind == Chunk::kData && chunk.dataLength > 0) {
      size_t at = text.size();
      text.resize(at + static_cast<size_t>(chunk.dataLength));
      bytechain_copyRange(text.data() + at, chunk.dataStart, request, chunk.dataLength);
      ++appended;
    }
  }
  // Without any data the chain stays exactly as it was.
  if (appended > 0) {
    // The request is kept as a text: it ends at its first zero byte.
    bytechain_clear(request);
    bytechain_appendText(request, text.c_str());
  }
  OPENSSL_cleanse(text.data(), text.size());  // the body may hold PINs
  return appended > 0 ? 1 : 0;
}
