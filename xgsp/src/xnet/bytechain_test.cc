/*
 * Exercises the byte chain mostly with content longer than three nodes, so that appends, copies
 * and reads run over node ends. Expected results come from a std::string holding the same bytes,
 * which serves as the reference. Other tests pin down the rejected arguments, the state after a
 * reset and a reader that outlives an append. Each chain sits in a small owner that frees it when
 * the test or loop round ends, also after a failed assertion.
 */
#include "xnet/bytechain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xcore/codes.h"

namespace {

// A chain that owns itself for the length of a test.
struct Chain {
  ByteChain* c = bytechain_new();
  ~Chain() { bytechain_free(c); }
  std::string Content() const {
    std::string s(static_cast<size_t>(bytechain_length(c)), '\0');
    // Skipped when empty, because bytechain_copyOut rejects a count of 0.
    if (!s.empty()) bytechain_copyOut(c, s.data(), static_cast<int32_t>(s.size()));
    return s;
  }
};

// Counts empty nodes too, so it shows what is allocated rather than what is used.
int32_t Nodes(const ByteChain* c) {
  int32_t n = 0;
  for (; c != nullptr; c = c->next) ++n;
  return n;
}

// Content that crosses node boundaries, so every operation meets a seam.
std::string Spanning() {
  std::string s;
  // Stops at the first line that reaches 24676 bytes. The result is 24685 bytes long: three full
  // nodes and 109 bytes in a fourth.
  for (int i = 0; s.size() < 3 * BYTECHAIN_NODE_SIZE + 100; ++i)
    s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST(ByteChainTest, AppendKeepsOrderAcrossNodes) {
  Chain ch;
  std::string data = Spanning();
  // Uneven pieces, so appends end inside nodes and at their edges.
  for (size_t at = 0; at < data.size();) {
    // The first piece leaves one byte free in node one, so the 7 bytes after it split into one and
    // six.
    size_t n = std::min<size_t>(data.size() - at, at % 3 == 0 ? 8191 : 7);
    EXPECT_EQ(bytechain_append(ch.c, data.data() + at, static_cast<int32_t>(n)),
              static_cast<int32_t>(n));
    at += n;
  }
  EXPECT_EQ(ch.Content(), data);
  EXPECT_EQ(Nodes(ch.c), 4);
  // The first byte of the second node, where an error of one in the node arithmetic would show.
  EXPECT_EQ(bytechain_byteAt(ch.c, BYTECHAIN_NODE_SIZE),
            static_cast<uint8_t>(data[BYTECHAIN_NODE_SIZE]));
  // One past the last byte counts as outside.
  EXPECT_EQ(bytechain_byteAt(ch.c, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(bytechain_byteAt(ch.c, -1), 0);
  EXPECT_EQ(bytechain_append(ch.c, "x", 0), 0);
  EXPECT_EQ(bytechain_append(ch.c, nullptr, 3), 0);
  EXPECT_EQ(bytechain_append(nullptr, "x", 1), 0);
  EXPECT_EQ(bytechain_length(nullptr), 0);
}

TEST(ByteChainTest, TextAndNumbers) {
  Chain ch;
  EXPECT_EQ(bytechain_appendText(ch.c, "n="), 2);
  EXPECT_EQ(bytechain_appendInt(ch.c, -2036), 5);
  EXPECT_EQ(ch.Content(), "n=-2036");
  // Position 1 holds the equals sign. The content is 7 bytes long, so position 7 below is the
  // first one outside.
  bytechain_closeBrace(ch.c, 1);
  bytechain_closeBrace(ch.c, 7);  // outside: nothing
  EXPECT_EQ(ch.Content(), "n}-2036");
}

TEST(ByteChainTest, ResetKeepsEightZeroedNodes) {
  Chain ch;
  // Ten full nodes and 5 bytes in an eleventh, three nodes more than a reset keeps.
  std::string big(10 * BYTECHAIN_NODE_SIZE + 5, 'q');
  bytechain_append(ch.c, big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(Nodes(ch.c), 11);
  EXPECT_EQ(bytechain_reset(ch.c), ch.c);
  EXPECT_EQ(Nodes(ch.c), BYTECHAIN_KEEP_NODES);
  EXPECT_EQ(bytechain_length(ch.c), 0);
  for (const ByteChain* n = ch.c; n != nullptr; n = n->next) {
    EXPECT_EQ(n->free, n->capacity);
    // ASSERT stops at the first byte that is not zero; EXPECT could report up to 65536 failures.
    for (int32_t i = 0; i < n->capacity; ++i) ASSERT_EQ(n->data[i], 0);
  }
  // After a reset, writing starts again in the first node, ahead of the empty ones that were kept.
  bytechain_appendText(ch.c, "again");
  EXPECT_EQ(ch.Content(), "again");
}

TEST(ByteChainTest, CopyRange) {
  Chain ch;
  std::string data = Spanning();
  bytechain_appendText(ch.c, data.c_str());
  std::string out(20, '\0');
  // Ten bytes before the end of the first node, so the 20 bytes copied come half from each side.
  int32_t start = BYTECHAIN_NODE_SIZE - 10;
  EXPECT_EQ(bytechain_copyRange(out.data(), start, ch.c, 20), 20);
  EXPECT_EQ(out, data.substr(static_cast<size_t>(start), 20));
  int32_t length = static_cast<int32_t>(data.size());
  // Only 3 bytes remain, so the count is cut and the call still succeeds; starting exactly at the
  // length is a range error.
  EXPECT_EQ(bytechain_copyRange(out.data(), length - 3, ch.c, 20), 3);
  EXPECT_EQ(bytechain_copyRange(out.data(), length, ch.c, 1), XCORE_ERR_RANGE);
  EXPECT_EQ(bytechain_copyRange(out.data(), -1, ch.c, 1), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_copyRange(out.data(), 0, ch.c, -1), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_copyOut(ch.c, out.data(), 0), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_copyOut(nullptr, out.data(), 1), XCORE_ERR_ARG);
}

TEST(ByteChainTest, Find) {
  Chain ch;
  std::string data = Spanning();
  bytechain_appendText(ch.c, data.c_str());
  struct Case {
    int32_t start;
    std::string pattern;
  } cases[] = {
      {0, "line 0"},
      {0, "\r\nline 1000\r\n"},  // crosses a node seam
      {5, "line 1\r"},
      {0, "line 99999"},  // absent
      {static_cast<int32_t>(data.size()) - 2, "\r\n"},
      {static_cast<int32_t>(data.size()) - 1, "\r\n"},  // fewer bytes remain than the pattern
  };
  for (const Case& c : cases) {
    // std::string::find gives the expected position, with npos mapped to -1.
    size_t want = data.find(c.pattern, static_cast<size_t>(c.start));
    EXPECT_EQ(
        bytechain_find(c.start, ch.c, c.pattern.data(), static_cast<int32_t>(c.pattern.size())),
        want == std::string::npos ? -1 : static_cast<int32_t>(want))
        << c.pattern;
  }
  EXPECT_EQ(bytechain_find(-1, ch.c, "a", 1), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_find(0, ch.c, "a", 0), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_find(0, nullptr, "a", 1), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_findText(0, ch.c, ""), XCORE_ERR_ARG);
  EXPECT_EQ(bytechain_findText(0, ch.c, "line 7\r"), static_cast<int32_t>(data.find("line 7\r")));
}

TEST(ByteChainTest, StartsWithSkipsLeadingWhiteSpace) {
  struct Case {
    const char* content;
    const char* text;
    int32_t result;
  } cases[] = {
      {"POST / HTTP/1.1", "POST", 1},
      {" \t\r\nPOST /", "POST", 1},
      {"post /", "POST", 0},
      {"PO", "POST", 0},
      {"   ", "POST", 0},
      {"GET /", "POST", 0},
  };
  for (const Case& c : cases) {
    Chain ch;
    bytechain_appendText(ch.c, c.content);
    // The length is fixed at 4, the size of "POST". For the content "PO" the reader runs out after
    // two bytes, which counts as no match.
    EXPECT_EQ(bytechain_startsWith(ch.c, c.text, 4), c.result) << c.content;
  }
}

TEST(ByteChainTest, ReaderWalksAcrossNodes) {
  Chain ch;
  std::string data = Spanning();
  bytechain_appendText(ch.c, data.c_str());
  // Two bytes before the end of the first node, so the four reads take two from each side.
  ByteChainReader r = bytechain_reader(ch.c, BYTECHAIN_NODE_SIZE - 2);
  std::string got;
  for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(bytechain_readNext(&r)));
  EXPECT_EQ(got, data.substr(BYTECHAIN_NODE_SIZE - 2, 4));
  bytechain_skip(&r, 2 * BYTECHAIN_NODE_SIZE);
  // The reads ended at 8194, and two nodes' worth of bytes more make 24578.
  EXPECT_EQ(r.position, 3 * BYTECHAIN_NODE_SIZE + 2);
  EXPECT_EQ(bytechain_readNext(&r), data[3 * BYTECHAIN_NODE_SIZE + 2]);
  // Far more than is left: the reader stops at the end of the content, and position counts only
  // the bytes really passed.
  bytechain_skip(&r, 1 << 20);
  EXPECT_EQ(r.position, static_cast<int32_t>(data.size()));
  EXPECT_EQ(bytechain_readNext(&r), -1);
}

TEST(ByteChainTest, ReaderAtTheEndGoesOnWhenTheChainGrows) {
  // Ends inside a node, and exactly at a node's end.
  for (int32_t size : {5, BYTECHAIN_NODE_SIZE}) {
    Chain ch;
    std::string first(static_cast<size_t>(size), 'a');
    bytechain_append(ch.c, first.data(), size);
    // Readers that fill the chain in place may add empty nodes ahead.
    ByteChain* ahead = bytechain_addNode(ch.c);
    // bytechain_addNode leaves the bytes unset, and bytechain_clear later relies on unused bytes
    // being zero.
    std::memset(ahead->data, 0, BYTECHAIN_NODE_SIZE);
    // With 5 bytes the reader must stay on the first node, which still has room. With a full node
    // it moves on to the empty one, where the next byte will go.
    ByteChainReader r = bytechain_reader(ch.c, size);
    EXPECT_EQ(bytechain_readNext(&r), -1);
    // Goes behind the 5 bytes in the first node, or into the node added ahead when the first is
    // full.
    bytechain_appendText(ch.c, "bc");
    EXPECT_EQ(bytechain_readNext(&r), 'b') << size;
    bytechain_skip(&r, 1);
    EXPECT_EQ(r.position, size + 2);
    EXPECT_EQ(bytechain_readNext(&r), -1);
  }
}

}  // namespace
