/*
 * Stores bytes in a linked list of equally sized nodes and reads them back by position. Writing
 * goes through bytechain_append, which asks bytechain_spaceNode for room and so fills nodes front
 * to back. Reading goes through a ByteChainReader, whose Settle step carries it over node ends;
 * copying and searching are built on the same step. Each node's free count is the shared state:
 * Used derives from it where content ends, so it has to be right before a node is read, wiped or
 * emptied.
 */
#include "xnet/bytechain.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "xcore/codes.h"
#include "xcore/memory.h"

namespace {

int32_t Used(const ByteChain* node) {
  return node->capacity - node->free;
}

// A node of BYTECHAIN_NODE_SIZE bytes, zero-filled unless the caller fills
// it at once (then it zeroes what it leaves unused).
ByteChain* NewNode(bool zeroed) {
  // next is not set here: the walks that stop at a null next rely on xcore_malloc returning
  // zero-filled memory.
  auto* node = static_cast<ByteChain*>(xcore_malloc(sizeof(ByteChain)));
  node->data = static_cast<uint8_t*>(::operator new(BYTECHAIN_NODE_SIZE));
  if (zeroed) std::memset(node->data, 0, BYTECHAIN_NODE_SIZE);
  node->capacity = BYTECHAIN_NODE_SIZE;
  node->free = BYTECHAIN_NODE_SIZE;
  return node;
}

void FreeNodes(ByteChain* node) {
  while (node != nullptr) {
    // Read before the node is freed, since next lives inside it.
    ByteChain* next = node->next;
    // OPENSSL_cleanse rather than memset, which a compiler may drop for memory about to be freed.
    OPENSSL_cleanse(node->data, static_cast<size_t>(Used(node)));
    ::operator delete(node->data);
    xcore_free(node);
    node = next;
  }
}

// Takes the reader by value, so the caller's place does not move and a failed match can resume
// from there. At the end of the content bytechain_readNext gives -1, which equals no byte, so a
// pattern longer than the rest fails.
bool MatchesAt(ByteChainReader r, const uint8_t* pattern, int32_t length) {
  for (int32_t i = 0; i < length; ++i)
    if (bytechain_readNext(&r) != pattern[i]) return false;
  return true;
}

// Steps over ends of full nodes. At the end of the content the reader stays
// on the node that takes the next byte (empty nodes may follow it), so it
// goes on from there once the chain grows.
void Settle(ByteChainReader* r) {
  // A node with free space is never left, because the next append lands there. Position 20000 over
  // three nodes becomes offset 11808 in the second, then 3616 in the third.
  while (r->node != nullptr && r->offset >= Used(r->node) && r->node->free == 0 &&
         r->node->next != nullptr) {
    r->offset -= Used(r->node);
    r->node = r->node->next;
  }
}

}  // namespace

ByteChain* bytechain_new() {
  return NewNode(true);
}

void bytechain_free(ByteChain* chain) {
  FreeNodes(chain);
}

void bytechain_clear(ByteChain* chain) {
  // Bytes beyond the used part are still zero, so zeroing the used part clears the node.
  for (ByteChain* node = chain; node != nullptr; node = node->next) {
    OPENSSL_cleanse(node->data, static_cast<size_t>(Used(node)));
    // Set after the wipe, because Used is computed from free.
    node->free = node->capacity;
  }
}

ByteChain* bytechain_reset(ByteChain* chain) {
  ByteChain* node = chain;
  // Seven steps at most, ending on the eighth node, the last one kept. A shorter chain runs out
  // first, leaves node null and loses nothing: of 11 nodes, 9 to 11 are freed.
  for (int32_t i = 1; node != nullptr && i < BYTECHAIN_KEEP_NODES; ++i) node = node->next;
  if (node != nullptr) {
    FreeNodes(node->next);
    // Cut off before bytechain_clear, which follows next and would otherwise enter freed nodes.
    node->next = nullptr;
  }
  bytechain_clear(chain);
  return chain;
}

int32_t bytechain_length(const ByteChain* chain) {
  int32_t length = 0;
  for (const ByteChain* node = chain; node != nullptr; node = node->next) length += Used(node);
  return length;
}

ByteChain* bytechain_spaceNode(ByteChain* chain) {
  ByteChain* node = chain;
  while (node->free == 0) {
    // Zero-filled, so that the unused rest of the node stays zero as the struct promises.
    if (node->next == nullptr) node->next = NewNode(true);
    node = node->next;
  }
  return node;
}

ByteChain* bytechain_addNode(ByteChain* chain) {
  ByteChain* last = chain;
  while (last->next != nullptr) last = last->next;
  last->next = NewNode(false);
  return last->next;
}

int32_t bytechain_append(ByteChain* chain, const void* bytes, int32_t count) {
  if (chain == nullptr || bytes == nullptr || count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(bytes);
  int32_t left = count;
  ByteChain* node = chain;
  while (left > 0) {
    // The search goes on from the node just filled, not from the start of the chain. Appending
    // 10000 bytes to an empty chain puts 8192 in the first node and 1808 in a second, which keeps
    // 6384 free.
    node = bytechain_spaceNode(node);
    int32_t n = std::min(left, node->free);
    std::memcpy(node->data + Used(node), in, static_cast<size_t>(n));
    node->free -= n;
    in += n;
    left -= n;
  }
  return count;
}

int32_t bytechain_appendText(ByteChain* chain, const char* text) {
  if (text == nullptr) return 0;
  return bytechain_append(chain, text, static_cast<int32_t>(std::strlen(text)));
}

int32_t bytechain_appendInt(ByteChain* chain, int32_t value) {
  // The longest value, -2147483648, takes 11 characters and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return bytechain_appendText(chain, text);
}

ByteChainReader bytechain_reader(const ByteChain* chain, int32_t position) {
  // Offset and position both start as the full distance; Settle then reduces offset to a place
  // inside one node, while position stays absolute.
  ByteChainReader r{chain, position < 0 ? 0 : position, position < 0 ? 0 : position};
  Settle(&r);
  return r;
}

int32_t bytechain_readNext(ByteChainReader* r) {
  Settle(r);
  // The reader is left where it is, so a later call can return bytes appended meanwhile.
  if (r->node == nullptr || r->offset >= Used(r->node)) return -1;
  ++r->position;
  return r->node->data[r->offset++];
}

void bytechain_skip(ByteChainReader* r, int32_t count) {
  while (count > 0) {
    Settle(r);
    if (r->node == nullptr || r->offset >= Used(r->node)) return;
    // Moves by a whole run within the node, so the cost grows with the nodes crossed and not with
    // count.
    int32_t n = std::min(count, Used(r->node) - r->offset);
    r->offset += n;
    r->position += n;
    count -= n;
  }
}

uint8_t bytechain_byteAt(const ByteChain* chain, int32_t position) {
  // Checked first, because bytechain_reader would turn a negative position into 0 and return the
  // first byte.
  if (position < 0) return 0;
  ByteChainReader r = bytechain_reader(chain, position);
  return r.node == nullptr || r.offset >= Used(r.node) ? 0 : r.node->data[r.offset];
}

void bytechain_closeBrace(ByteChain* chain, int32_t position) {
  if (position < 0) return;
  ByteChainReader r = bytechain_reader(chain, position);
  // The reader holds its node as const; the cast is legitimate because the chain itself came in as
  // non-const.
  if (r.node != nullptr && r.offset < Used(r.node))
    const_cast<ByteChain*>(r.node)->data[r.offset] = '}';
}

int32_t bytechain_copyOut(const ByteChain* chain, void* buffer, int32_t count) {
  // A count of 0 is an error here, though bytechain_copyRange accepts it. An empty chain gives
  // XCORE_ERR_RANGE, since start 0 is not below length 0.
  if (chain == nullptr || buffer == nullptr || count <= 0) return XCORE_ERR_ARG;
  return bytechain_copyRange(buffer, 0, chain, count);
}

int32_t bytechain_copyRange(void* buffer, int32_t start, const ByteChain* chain, int32_t count) {
  if (buffer == nullptr || chain == nullptr || start < 0 || count < 0) return XCORE_ERR_ARG;
  int32_t length = bytechain_length(chain);
  if (start >= length) return XCORE_ERR_RANGE;
  // Subtracting keeps a huge count from overflowing, as start + count could. total stays within
  // the content, so the loop below needs no check for its end.
  int32_t total = std::min(count, length - start);
  auto* out = static_cast<uint8_t*>(buffer);
  ByteChainReader r = bytechain_reader(chain, start);
  for (int32_t left = total; left > 0;) {
    Settle(&r);
    // With start 8182 and 20 bytes wanted, the first round copies 10 bytes and the second takes 10
    // from the next node.
    int32_t n = std::min(left, Used(r.node) - r.offset);
    std::memcpy(out, r.node->data + r.offset, static_cast<size_t>(n));
    out += n;
    r.offset += n;
    left -= n;
  }
  return total;
}

int32_t bytechain_find(int32_t start, const ByteChain* chain, const void* pattern,
                       int32_t patternLength) {
  if (chain == nullptr || pattern == nullptr || patternLength <= 0 || start < 0)
    return XCORE_ERR_ARG;
  const auto* want = static_cast<const uint8_t*>(pattern);
  // No length is taken first: a long chain is walked once, up to the match.
  ByteChainReader c = bytechain_reader(chain, start);
  // position is the absolute place of the candidate and moves in step with c.offset; c.position is
  // not kept up to date here.
  for (int32_t position = start;;) {
    Settle(&c);
    if (c.offset >= Used(c.node)) return -1;  // the end of the content
    // Jump to the next occurrence of the first byte inside this node.
    const uint8_t* from = c.node->data + c.offset;
    auto span = static_cast<size_t>(Used(c.node) - c.offset);
    const auto* hit = static_cast<const uint8_t*>(std::memchr(from, want[0], span));
    if (hit == nullptr) {
      // The rest of this node is ruled out. The offset now equals Used, so Settle enters the next
      // node if this one is full, or the end check returns -1.
      position += static_cast<int32_t>(span);
      c.offset += static_cast<int32_t>(span);
      continue;
    }
    int32_t skip = static_cast<int32_t>(hit - from);
    position += skip;
    c.offset += skip;
    if (MatchesAt(c, want, patternLength)) return position;
    // Only one byte further, so overlapping candidates are not missed: "aab" in "aaab" fails at 0
    // and matches at 1.
    ++position;
    ++c.offset;
  }
}

int32_t bytechain_findText(int32_t start, const ByteChain* chain, const char* text) {
  if (text == nullptr || *text == '\0') return XCORE_ERR_ARG;
  return bytechain_find(start, chain, text, static_cast<int32_t>(std::strlen(text)));
}

int32_t bytechain_startsWith(const ByteChain* chain, const char* text, int32_t length) {
  if (chain == nullptr || text == nullptr || length <= 0) return 0;
  // Only the start is read: a long chain is not walked.
  ByteChainReader c = bytechain_reader(chain, 0);
  for (;;) {
    // Reads ahead on a copy, so c still stands before the first byte that is not white space. The
    // -1 at the end of the content leaves the loop too.
    ByteChainReader peek = c;
    int32_t b = bytechain_readNext(&peek);
    if (b != '\t' && b != '\n' && b != '\r' && b != ' ') break;
    c = peek;
  }
  return MatchesAt(c, reinterpret_cast<const uint8_t*>(text), length) ? 1 : 0;
}
