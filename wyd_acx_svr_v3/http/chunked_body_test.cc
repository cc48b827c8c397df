/*
 * Checks the chunked body functions on requests built in memory. One table runs the completeness
 * check and the rewriting over the same chain, a second feeds bodies straight to the scan to
 * separate "malformed" from "not yet complete", and the last test delivers one request in pieces
 * to a single scan.
 */
#include "wyd_acx_svr_v3/http/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

// Owns a byte chain filled from a string and frees it at the end of the scope.
struct Chain {
  ByteChain* c = bytechain_new();
  explicit Chain(const std::string& s) {
    bytechain_append(c, s.data(), static_cast<int32_t>(s.size()));
  }
  ~Chain() { bytechain_free(c); }
  std::string Content() const {
    std::string s(static_cast<size_t>(bytechain_length(c)), '\0');
    if (!s.empty()) bytechain_copyOut(c, s.data(), static_cast<int32_t>(s.size()));
    return s;
  }
};

// In the first case "7" covers "method=" and "f" covers the 15 characters of "Xii_GetVersion&", so
// the pieces join into one field. Completeness and rewriting are separate: a whole chunk without a
// last chunk is not complete but is still rewritten, while a lone "0" is complete and has nothing
// to rewrite.
TEST(ChunkedBodyTest, CompletenessAndRewriting) {
  struct Case {
    std::string request;
    int32_t complete;
    std::string dechunked;  // empty: not rewritten
  } cases[] = {
      {kHead + "7\r\nmethod=\r\nf\r\nXii_GetVersion&\r\n0\r\n\r\n", 1,
       kHead + "method=Xii_GetVersion&"},
      {kHead + "F\r\nXii_GetVersion&\r\n0\r\n", 1, kHead + "Xii_GetVersion&"},  // upper case
      {kHead + "1a\r\n" + std::string(26, 'x') + "\r\n0\r\n\r\n", 1, kHead + std::string(26, 'x')},
      {kHead + "5\r\nab", 0, ""},                                     // data still missing
      {kHead + "5\r\nabcde\r\n", 0, kHead + "abcde"},                 // no last chunk yet
      {kHead + "5\r\nabcdeXY0\r\n\r\n", 0, ""},                       // chunk not ended by CR LF
      {kHead + "5;x=1\r\nabcde\r\n0\r\n\r\n", 0, ""},                 // extension counts as digits
      {kHead + std::string(32, '0') + "1\r\na\r\n0\r\n\r\n", 0, ""},  // size line too long
      {kHead + "7fffffffffff\r\nab\r\n0\r\n\r\n", 0, ""},             // beyond any request
      {kHead + "0\r\n\r\n", 1, ""},
      {kHead + "zz\r\nmethod=Xii_GetVersion&\r\n0\r\n\r\n", 0, ""},  // not hexadecimal
      // The header name in any letter case.
      {"POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 1,
       "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\nabc"},
      // The header must stand among the headers.
      {"POST / HTTP/1.1\r\n\r\nTransfer-Encoding: x\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, ""},
      {"POST / HTTP/1.1\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 0, ""},     // not chunked
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 0, ""},  // headers not ended
  };
  for (const Case& c : cases) {
    Chain ch(c.request);
    // This check must come first, since DechunkBody replaces the chunked body it looks at.
    EXPECT_EQ(ChunkedBodyComplete(ch.c), c.complete) << c.request;
    EXPECT_EQ(DechunkBody(ch.c), c.dechunked.empty() ? 0 : 1) << c.request;
    // An empty expectation means the request must come through unchanged, byte for byte.
    EXPECT_EQ(ch.Content(), c.dechunked.empty() ? c.request : c.dechunked) << c.request;
  }
  EXPECT_EQ(ChunkedBodyComplete(nullptr), 0);
  EXPECT_EQ(DechunkBody(nullptr), 0);
}

// The result is 0 only while later bytes could still make the body valid: "5\r" may yet get its
// LF, "5\rx" cannot. The oversized length is refused from its digits alone, without waiting for
// the data.
TEST(ChunkedBodyTest, ScanTellsMalformedBodiesAtOnce) {
  struct Case {
    std::string body;
    int32_t result;
  } cases[] = {
      {"5\r\nabcde\r\n0\r\n", 1},
      {"5\r\nabc", 0},
      {"5\r", 0},
      {"zz\r\nmethod=Xii_GetVersion&\r\n0\r\n\r\n", -1},  // not a digit
      {"1g\r\nx", -1},
      {"5;x=1\r\nabcde\r\n0\r\n\r\n", -1},  // chunk extensions are not taken
      {" 5\r\nabcde\r\n", -1},
      {"\r\nabc", -1},  // empty size line
      {"5\rxabcde", -1},
      {std::string(32, '0') + "1\r\na\r\n", -1},
      {"7fffffffffff\r\nab", -1},
      {"5\r\nabcdeXY0\r\n\r\n", -1},
      {"3\r\nabc\r\n-1\r\n", -1},
  };
  for (const Case& c : cases) {
    Chain ch(kHead + c.body);
    ChunkScan scan;
    EXPECT_EQ(ChunkScanAdvance(&scan, ch.c, static_cast<int32_t>(kHead.size())), c.result)
        << c.body;
  }
}

TEST(ChunkedBodyTest, ScanFollowsAGrowingRequest) {
  std::string full = kHead + "3\r\nabc\r\n2000\r\n" + std::string(0x2000, 'y') + "\r\n0\r\n\r\n";
  Chain ch("");
  ChunkScan scan;
  for (size_t at = 0; at < full.size(); at += 1000) {
    std::string piece = full.substr(at, 1000);
    bytechain_append(ch.c, piece.data(), static_cast<int32_t>(piece.size()));
    // The request is 8260 bytes long and its big chunk ends at 8253, so the first eight pieces
    // leave it open and the ninth, of 260 bytes, brings the rest and the last size line.
    bool last = at + 1000 >= full.size();
    EXPECT_EQ(ChunkScanAdvance(&scan, ch.c, static_cast<int32_t>(kHead.size())), last ? 1 : 0)
        << at;
  }
}

}  // namespace
