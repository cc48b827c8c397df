#include "wyd_acx_svr_v3/chunked_body.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "wyd_acx_svr_v3/request_limits.h"

namespace {

constexpr int32_t kMaxSizeLine = 31;

// Each character is a hexadecimal digit by its place; one that is not a digit
// counts 0 but keeps its place.
int64_t SizeValue(const char* line, int32_t length) {
  int64_t value = 0;
  for (int32_t i = 0; i < length; ++i) {
    char c = line[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 0;
    value = value * 16 + digit;
    if (value > SVR_MAX_REQUEST) return value;  // no chunk can be that long
  }
  return value;
}

struct Chunk {
  enum Kind { kIncomplete, kLast, kData } kind;
  int32_t dataStart;
  int32_t dataLength;
};

// Reads the chunk at the reader; on a complete chunk the reader ends after it.
Chunk ReadChunk(ByteChainReader* r) {
  char line[kMaxSizeLine + 1] = {};
  int32_t length = 0;
  for (;;) {
    int32_t b = bytechain_readNext(r);
    if (b < 0) return {Chunk::kIncomplete, 0, 0};
    if (b == '\r') {
      ByteChainReader peek = *r;
      if (bytechain_readNext(&peek) == '\n') {
        *r = peek;
        break;
      }
    }
    if (length == kMaxSizeLine) return {Chunk::kIncomplete, 0, 0};
    line[length++] = static_cast<char>(b);
  }
  if (std::strcmp(line, "0") == 0) return {Chunk::kLast, 0, 0};
  int64_t value = SizeValue(line, length);
  if (value > SVR_MAX_REQUEST) return {Chunk::kIncomplete, 0, 0};
  int32_t dataStart = r->position;
  bytechain_skip(r, static_cast<int32_t>(value));
  if (r->position != dataStart + value) return {Chunk::kIncomplete, 0, 0};
  if (bytechain_readNext(r) != '\r' || bytechain_readNext(r) != '\n')
    return {Chunk::kIncomplete, 0, 0};
  return {Chunk::kData, dataStart, static_cast<int32_t>(value)};
}

constexpr char kHeader[] = "Transfer-Encoding:";
constexpr int32_t kHeaderSize = sizeof kHeader - 1;

// Sets the position of the first size line once the headers have arrived.
// Searches resume where they stopped, as the request grows between calls.
void FindFirstSizeLine(ChunkScan* scan, const ByteChain* request, int32_t length) {
  if (scan->header < 0) {
    scan->header = bytechain_findText(scan->searchFrom, request, kHeader);
    if (scan->header < 0) {
      scan->searchFrom = std::max(0, length - (kHeaderSize - 1));
      return;
    }
    scan->searchFrom = scan->header;
  }
  int32_t blank = bytechain_findText(scan->searchFrom, request, "\r\n\r\n");
  if (blank < 0) {
    scan->searchFrom = std::max(scan->header, length - 3);
    return;
  }
  scan->cursor = blank + 4;
  scan->reader = bytechain_reader(request, scan->cursor);
}

}  // namespace

int32_t ChunkScanAdvance(ChunkScan* scan, const ByteChain* request, int32_t length) {
  if (scan->cursor < 0) {
    FindFirstSizeLine(scan, request, length);
    if (scan->cursor < 0) return 0;
  }
  for (;;) {
    ByteChainReader r = scan->reader;
    Chunk chunk = ReadChunk(&r);
    if (chunk.kind == Chunk::kLast) return 1;
    if (chunk.kind == Chunk::kIncomplete) return 0;
    scan->reader = r;
    scan->cursor = r.position;
  }
}

int32_t ChunkedBodyComplete(const ByteChain* request) {
  if (request == nullptr) return 0;
  ChunkScan scan;
  return ChunkScanAdvance(&scan, request, bytechain_length(request));
}

int32_t DechunkBody(ByteChain* request) {
  if (request == nullptr) return 0;
  ChunkScan scan;
  FindFirstSizeLine(&scan, request, bytechain_length(request));
  int32_t cursor = scan.cursor;
  if (cursor < 0) return 0;
  std::string text(static_cast<size_t>(cursor), '\0');
  bytechain_copyOut(request, text.data(), cursor);
  int32_t appended = 0;
  ByteChainReader r = bytechain_reader(request, cursor);
  for (;;) {
    Chunk chunk = ReadChunk(&r);
    if (chunk.kind == Chunk::kIncomplete) break;
    if (chunk.kind == Chunk::kData && chunk.dataLength > 0) {
      size_t at = text.size();
      text.resize(at + static_cast<size_t>(chunk.dataLength));
      bytechain_copyRange(text.data() + at, chunk.dataStart, request, chunk.dataLength);
      ++appended;
    }
  }
  if (appended == 0) return 0;
  // The request is kept as a text: it ends at its first zero byte.
  bytechain_clear(request);
  bytechain_appendText(request, text.c_str());
  return 1;
}
