// ByteChain: request and reply bytes in a singly linked chain of fixed-size
// nodes. The caller holds the chain by its first node. Nodes fill front to
// back, so the byte at position p sits in node p / 8192 at offset p % 8192.
#pragma once

#include <cstdint>

inline constexpr int32_t BYTECHAIN_NODE_SIZE = 8192;
// bytechain_reset keeps at most this many nodes (64 KiB) between requests.
inline constexpr int32_t BYTECHAIN_KEEP_NODES = 8;

struct ByteChain {
  uint8_t* data;
  int32_t capacity;  // always BYTECHAIN_NODE_SIZE
  int32_t free;      // unused bytes at the end of data
  ByteChain* next;
};

ByteChain* bytechain_new();
void bytechain_free(ByteChain* chain);
void bytechain_clear(ByteChain* chain);
ByteChain* bytechain_reset(ByteChain* chain);
int32_t bytechain_length(const ByteChain* chain);

int32_t bytechain_append(ByteChain* chain, const void* bytes, int32_t count);
int32_t bytechain_appendText(ByteChain* chain, const char* text);
int32_t bytechain_appendInt(ByteChain* chain, int32_t value);

uint8_t bytechain_byteAt(const ByteChain* chain, int32_t position);
void bytechain_closeBrace(ByteChain* chain, int32_t position);

// The first node with free space, a new last node when every node is full;
// for readers that fill the chain in place.
ByteChain* bytechain_spaceNode(ByteChain* chain);

int32_t bytechain_copyOut(const ByteChain* chain, void* buffer, int32_t count);
int32_t bytechain_copyRange(void* buffer, int32_t start, const ByteChain* chain, int32_t count);

// A forward reader over the content: each step costs O(1), so long scans stay
// linear. Valid while the chain only grows.
struct ByteChainReader {
  const ByteChain* node;
  int32_t offset;    // inside node's used bytes
  int32_t position;  // from the start of the content
};
ByteChainReader bytechain_reader(const ByteChain* chain, int32_t position);
// The byte at the reader, moving past it; -1 at the end of the content.
int32_t bytechain_readNext(ByteChainReader* reader);
// Moves forward by count bytes, stopping at the end of the content.
void bytechain_skip(ByteChainReader* reader, int32_t count);

int32_t bytechain_find(int32_t start, const ByteChain* chain, const void* pattern,
                       int32_t patternLength);
int32_t bytechain_findText(int32_t start, const ByteChain* chain, const char* text);
int32_t bytechain_startsWith(const ByteChain* chain, const char* text, int32_t length);
