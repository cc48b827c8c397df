// ByteChain: request and reply bytes in a singly linked chain of fixed-size
// nodes. The caller holds the chain by its first node. Nodes fill front to
// back, so the byte at position p sits in node p / 8192 at offset p % 8192.
// Positions are byte offsets from the start of the content, 0-based. Every
// function that frees or empties nodes wipes their bytes first (they may
// hold PINs).
#pragma once

#include <cstdint>

inline constexpr int32_t BYTECHAIN_NODE_SIZE = 8192;
// bytechain_reset keeps at most this many nodes (64 KiB) between requests.
inline constexpr int32_t BYTECHAIN_KEEP_NODES = 8;

struct ByteChain {
  uint8_t* data;     // capacity bytes; the used part is at the start, the rest is zero
  int32_t capacity;  // always BYTECHAIN_NODE_SIZE
  int32_t free;      // unused bytes at the end of data
  ByteChain* next;   // the following node, or null
};

// A chain of one empty, zero-filled node, owned by the caller (bytechain_free).
// Running out of memory ends the process (exit code 111, once
// xcore_mem_installNewHandler ran).
ByteChain* bytechain_new();
// Wipes and frees every node from chain on; a null chain does nothing.
void bytechain_free(ByteChain* chain);
// Empties every node and zeroes its bytes; no node is freed.
void bytechain_clear(ByteChain* chain);
// Frees the nodes after the first BYTECHAIN_KEEP_NODES, then bytechain_clear.
// Returns chain.
ByteChain* bytechain_reset(ByteChain* chain);
// The content length: used bytes summed over the nodes (it walks every node);
// 0 for a null chain.
int32_t bytechain_length(const ByteChain* chain);

// Appends count bytes after the last used byte, adding nodes as needed.
// Returns count, or 0 (nothing appended) for a null argument or count <= 0.
int32_t bytechain_append(ByteChain* chain, const void* bytes, int32_t count);
// Appends a zero-terminated text without its terminator; returns the count
// appended (0 for a null text).
int32_t bytechain_appendText(ByteChain* chain, const char* text);
// Appends value in decimal ("%d"); returns the count appended.
int32_t bytechain_appendInt(ByteChain* chain, int32_t value);

// The byte at position; 0 when the position is outside the content.
uint8_t bytechain_byteAt(const ByteChain* chain, int32_t position);
// Overwrites the byte at position with '}' (the comma after the last reply
// field becomes the end of the object); nothing when the position is outside
// the content.
void bytechain_closeBrace(ByteChain* chain, int32_t position);

// The first node from chain on with free space; when every node is full, a
// new empty node appended at the end. For readers that fill the chain in place.
ByteChain* bytechain_spaceNode(ByteChain* chain);
// Appends a new empty node after the last node from chain on and returns it;
// the chain owns it. Its bytes are not zeroed: for a reader that fills it in
// place, which must then zero the bytes it leaves unused.
ByteChain* bytechain_addNode(ByteChain* chain);

// Copies the first min(count, length) bytes into buffer (no terminator is
// written). Returns the count copied, XCORE_ERR_ARG for a null argument or
// count <= 0.
int32_t bytechain_copyOut(const ByteChain* chain, void* buffer, int32_t count);
// Copies min(count, length - start) bytes from start into buffer. Returns the
// count copied, XCORE_ERR_RANGE when start >= length, XCORE_ERR_ARG for a null
// argument or a negative start or count.
int32_t bytechain_copyRange(void* buffer, int32_t start, const ByteChain* chain, int32_t count);

// A forward reader over the content: each step costs O(1), so long scans stay
// linear. Valid while the chain only grows.
struct ByteChainReader {
  const ByteChain* node;
  int32_t offset;    // inside node's used bytes
  int32_t position;  // from the start of the content
};
// A reader at position (0 for a negative one); at the end of the content when
// the position lies beyond it. Walks the nodes before position.
ByteChainReader bytechain_reader(const ByteChain* chain, int32_t position);
// The byte at the reader, moving past it; -1 at the end of the content.
int32_t bytechain_readNext(ByteChainReader* reader);
// Moves forward by count bytes, stopping at the end of the content.
void bytechain_skip(ByteChainReader* reader, int32_t count);

// The first position >= start where the patternLength bytes of pattern stand,
// compared exactly. -1 when there is none (or fewer bytes remain after
// start), XCORE_ERR_ARG for a null argument, patternLength <= 0 or start < 0.
int32_t bytechain_find(int32_t start, const ByteChain* chain, const void* pattern,
                       int32_t patternLength);
// bytechain_find of a zero-terminated text; XCORE_ERR_ARG also for an empty text.
int32_t bytechain_findText(int32_t start, const ByteChain* chain, const char* text);
// 1 when, after leading tab, line feed, carriage return and space bytes, the
// content continues with the length bytes of text (letter case counts); else 0,
// also for a null argument or length <= 0.
int32_t bytechain_startsWith(const ByteChain* chain, const char* text, int32_t length);
