/*
 * Feeds hand-written requests to the parsing code straight from memory, without a connection.
 * SenderOf and RequestHead get a request in one go, while RequestFraming gets it in pieces with
 * one object kept across them, so that what it remembers between calls is tested too.
 */
#include "wyd_acx_svr_v3/http/request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Chain {
  // Made before the constructor's body runs, so Append has a chain to write to.
  ByteChain* c = bytechain_new();
  explicit Chain(const std::string& s) { Append(s); }
  ~Chain() { bytechain_free(c); }
  void Append(const std::string& s) {
    bytechain_append(c, s.data(), static_cast<int32_t>(s.size()));
  }
};

// Only one real Origin header is an origin; the Referer only names the page.
TEST(SenderOfTest, OriginAndReferer) {
  const std::string line = "POST / HTTP/1.1\r\nHost: 127.0.0.1:8019\r\n";
  // An expected origin is the header's value as sent, blanks trimmed; an expected referer is cut
  // down to scheme, host and port in lower case, without user name and password.
  struct Case {
    std::string headers;
    std::string origin, referer;
  } cases[] = {
      {"Origin: https://bank.example\r\nReferer: http://other/\r\n", "https://bank.example",
       "http://other"},
      {"origin:  http://a.b:81 \r\n", "http://a.b:81", ""},
      {"Origin: null\r\nReferer: http://a.b:81/x?y\r\n", "", "http://a.b:81"},
      {"Origin: \r\nReferer: http://a.b:81/x?y\r\n", "", "http://a.b:81"},
      {"Referer: http://a.b:81/x?y\r\n", "", "http://a.b:81"},
      {"Origin: https://a.example\r\nOrigin: https://a.example\r\n", "", ""},
      {"Origin: https://a.example\r\norigin: null\r\nReferer: https://a.example/\r\n", "",
       "https://a.example"},
      {"REFERER: https://Sign.Example/page#top\r\n", "", "https://sign.example"},
      {"Referer: https://a.b?q=1\r\n", "", "https://a.b"},
      {"Referer: http://user:pw@a.b:8080/\r\n", "", "http://a.b:8080"},
      {"Referer: http://[::1]:9000/x\r\n", "", "http://[::1]:9000"},
      {"Referer: http://[::1]/x\r\n", "", "http://[::1]"},
      {"Referer: garbage\r\n", "", ""},
      {"Referer: /relative/path\r\n", "", ""},
      {"Referer: http:///x\r\n", "", ""},
      {"Referer: http://a.b:8x/\r\n", "", ""},
      {"Referer: 1http://a.b/\r\n", "", ""},
      {"Referer: http://a b/\r\n", "", ""},
      {"Origin: null\r\n", "", ""},
      {"", "", ""},
      {"X-Origin: http://no\r\n", "", ""},
  };
  for (const Case& c : cases) {
    // The Origin line after the blank line belongs to the body, so it must neither supply an
    // origin nor count as a second one.
    Chain request(line + c.headers + "\r\nOrigin: http://in-the-body\r\n");
    RequestSender sender = SenderOf(request.c);
    EXPECT_EQ(sender.origin, c.origin) << c.headers;
    EXPECT_EQ(sender.referer, c.referer) << c.headers;
  }
  // No blank line yet, so even a complete Origin line is ignored.
  Chain unfinished(line + "Origin: https://a.b\r\n");
  EXPECT_EQ(SenderOf(unfinished.c).origin, "");
  EXPECT_EQ(SenderOf(nullptr).origin, "");
}

TEST(RequestHeadTest, HeaderValues) {
  // Content-Length also stands in the request line and after the blank line; only the two header
  // lines between them may be found.
  Chain request(
      "POST /Content-Length: 9 HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:\t5 \r\n"
      "NoColon\r\nX-Empty:\r\n\r\nContent-Length: 7\r\n\r\n");
  RequestHead head;
  ASSERT_TRUE(head.Parse(request.c));
  EXPECT_EQ(head.Values("Content-Length"), (std::vector<std::string_view>{"5", "5"}));
  // A header with nothing after its colon has an empty value, which differs from having none; a
  // line without a colon is no header.
  EXPECT_EQ(head.Value("x-empty"), "");
  EXPECT_EQ(head.Value("NoColon"), std::nullopt);
  EXPECT_EQ(head.bodyStart(), bytechain_findText(0, request.c, "\r\n\r\n") + 4);
}

// The framing of a request that arrives in pieces: the state after each piece.
TEST(RequestFramingTest, PiecesAndStates) {
  using F = RequestFraming;
  const std::string post = "POST / HTTP/1.1\r\n";
  // At the header limit, post takes 17 bytes and the X prefix 3, so 16360 fill characters and the
  // 4-byte blank line end exactly at 16384 and pass; one character more puts the last LF at byte
  // 16385, past what Scan looks at. The length 67108865 is one above SVR_MAX_REQUEST. In the row
  // with both framings, the 1-byte chunk is followed by b instead of CR LF, which Content-Length
  // alone would have accepted.
  struct Case {
    std::vector<std::string> pieces;
    std::vector<F::State> states;
    bool continueDue = false;  // after the piece that ends the headers
  } cases[] = {
      {{post + "Content-Length: 3\r\n", "\r\nab", "c"}, {F::kMore, F::kMore, F::kComplete}},
      {{post + "Content-Length: 0\r\n\r\n"}, {F::kComplete}},
      {{post + "Content-Length: 2\r\n\r\nabc"}, {F::kComplete}},   // more than announced
      {{post + "Host: a\r\n", "\r\n"}, {F::kMore, F::kComplete}},  // no framing
      {{"GET / HTTP/1.1\r\n\r\n"}, {F::kComplete}},
      {{post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "0\r\n"},
       {F::kMore, F::kComplete}},
      // Chunked wins over Content-Length.
      {{post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab"}, {F::kMalformed}},
      {{post + "Transfer-Encoding: chunked\r\n\r\nq\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: -5\r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: +5\r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: \r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: 0000000000000022\r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: 67108865\r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n"}, {F::kMalformed}},
      {{post + "Content-Length: 2\r\nExpect: 100-Continue\r\n\r\n", "ab"},
       {F::kMore, F::kComplete},
       true},
      {{post + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\nab"}, {F::kComplete}},
      // The header block: its blank line within 16 KiB.
      {{post + "X: " + std::string(SVR_MAX_HEAD, 'x')}, {F::kMalformed}},
      {{post + "X: " + std::string(SVR_MAX_HEAD - post.size() - 3 - 4, 'x'), "\r\n\r\n"},
       {F::kMore, F::kComplete}},
      {{post + "X: " + std::string(SVR_MAX_HEAD - post.size() - 3 - 3, 'x'), "\r\n\r\n"},
       {F::kMore, F::kMalformed}},
  };
  for (const Case& c : cases) {
    Chain request("");
    F framing;
    bool continueDue = false;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      request.Append(c.pieces[i]);
      EXPECT_EQ(framing.Advance(request.c, bytechain_length(request.c)), c.states[i])
          << c.pieces[0].substr(0, 60) << " piece " << i;
      // Gathered over the pieces, because asking clears the flag and only the piece that ends the
      // headers can set it.
      continueDue = continueDue || framing.TakeContinue();
      EXPECT_FALSE(framing.TakeContinue());  // once only
    }
    EXPECT_EQ(continueDue, c.continueDue) << c.pieces[0].substr(0, 60);
  }
}

}  // namespace
