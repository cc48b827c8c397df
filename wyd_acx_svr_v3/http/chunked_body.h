// Chunked request bodies (Transfer-Encoding): seeing when one is complete and
// rewriting the request with the chunk data joined.
#pragma once

#include <cstdint>

#include "xnet/bytechain.h"

// Walks the chunks of a growing request. The read loop keeps one per request
// and advances it after every read, so each byte is looked at once.
struct ChunkScan {
  ByteChainReader reader{};  // at the next size line
  bool started = false;
};

// Walks the chunks whose first size line stands at bodyStart (taken on the
// first call). 1 once the "0" size line is reached, 0 while more data must
// arrive, -1 for a malformed body: a size line that is empty, longer than 31
// characters or holds anything but hexadecimal digits, a chunk larger than a
// request may be, or chunk data not followed by CR LF.
int32_t ChunkScanAdvance(ChunkScan* scan, const ByteChain* request, int32_t bodyStart);

// 1 when the request has a Transfer-Encoding header and a complete chunked
// body, else 0.
int32_t ChunkedBodyComplete(const ByteChain* request);
// Replaces the body of a request with a Transfer-Encoding header by the
// concatenated data of its complete chunks (the request is kept as a text:
// it ends at its first zero byte). 1 when rewritten, 0 when the request is
// not chunked or has no complete chunk with data.
int32_t DechunkBody(ByteChain* request);
