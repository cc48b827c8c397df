// Chunked request bodies (Transfer-Encoding): seeing when one is complete and
// rewriting the request with the chunk data joined.
#pragma once

#include <cstdint>

#include "xnet/bytechain.h"

// Walks the chunks of a growing request. The read loop keeps one per request
// and advances it after every read, so each byte is looked at once.
struct ChunkScan {
  int32_t header = -1;     // position of "Transfer-Encoding:"; -1 until seen
  int32_t searchFrom = 0;  // where the search for the header or the blank line resumes
  int32_t cursor = -1;     // position of the next size line; -1 until the headers end
  ByteChainReader reader{};
};

// length is the request's current length. 1 once the "0" size line is reached, else 0 (more data
// must arrive, or the body is malformed: a size line over 31 characters or a chunk larger than a
// request may be).
int32_t ChunkScanAdvance(ChunkScan* scan, const ByteChain* request, int32_t length);

int32_t ChunkedBodyComplete(const ByteChain* request);
// Replaces the body by the concatenated chunk data; 1 when rewritten, else 0.
int32_t DechunkBody(ByteChain* request);
