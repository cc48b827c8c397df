/*
 * Checks the reply head byte for byte, the limits on header texts and the lookup of reason
 * phrases. Replies are built with the public setters, serialised into a chain of their own and
 * compared as strings. The first test reuses one reply and one output chain, so its later steps
 * depend on the state left by earlier ones.
 */
#include "xnet/replymsg.h"

#include <gtest/gtest.h>

#include <string>

#include "xcore/codes.h"

namespace {

std::string Content(const ByteChain* c) {
  std::string s(static_cast<size_t>(bytechain_length(c)), '\0');
  // An empty chain is not copied, because bytechain_copyOut refuses a count of 0.
  if (!s.empty()) bytechain_copyOut(c, s.data(), static_cast<int32_t>(s.size()));
  return s;
}

TEST(ReplyMessageTest, SerializesStatusAndHeadersInOrder) {
  ReplyMessage* reply = replymsg_new();
  EXPECT_EQ(reply->version, 1);
  reply->status = 200;
  EXPECT_EQ(replymsg_setContentType(reply), 0);
  EXPECT_EQ(replymsg_addHeader(reply->headers, "X", "1"), 0);
  EXPECT_EQ(replymsg_addHeader(reply->headers, "X", "2"), 0);  // duplicates stay
  // Length 0 makes the call measure the text itself, hence 2.
  EXPECT_EQ(replymsg_setBody(reply, 0, "{}"), 2);
  EXPECT_EQ(replymsg_setContentLength(reply, 2), 0);
  ByteChain* head = bytechain_new();
  // Old content that must be gone after serialising, which replaces and does not append.
  bytechain_appendText(head, "stale bytes");
  int32_t n = replymsg_serialize(head, reply);
  std::string want =
      "HTTP/1.1 200 OK\r\nContent-Type:text/html;charset=UTF-8\r\nX:1\r\nX:2\r\n"
      "Content-Length:2\r\n\r\n";
  EXPECT_EQ(Content(head), want);
  EXPECT_EQ(n, static_cast<int32_t>(want.size()));
  EXPECT_EQ(Content(reply->body), "{}");

  reply->version = 0;
  // No phrase exists for 999, so serialising has to fail.
  reply->status = 999;
  EXPECT_EQ(replymsg_serialize(head, reply), XNET_ERR_REASON);
  reply->status = 504;
  replymsg_serialize(head, reply);
  // 32 characters cover the 29 of the status line, its line end and the first letter of
  // Content-Type.
  EXPECT_EQ(Content(head).substr(0, 32), "HTTP/1.0 504 Gateway Time-out\r\nC");
  EXPECT_EQ(replymsg_serialize(nullptr, reply), XCORE_ERR_ARG);
  bytechain_free(head);
  replymsg_free(reply);
}

TEST(ReplyMessageTest, HeaderTextsAreCheckedAndCut) {
  ReplyMessage* reply = replymsg_new();
  EXPECT_EQ(replymsg_addHeader(reply->headers, "", "v"), XCORE_ERR_ARG);
  EXPECT_EQ(replymsg_addHeader(reply->headers, "n", ""), XCORE_ERR_ARG);
  EXPECT_EQ(replymsg_addHeader(reply->headers, nullptr, "v"), XCORE_ERR_ARG);
  EXPECT_EQ(replymsg_addHeader(nullptr, "n", "v"), XCORE_ERR_ARG);
  // Both texts exceed their fields; the call still returns 0, since cutting is not an error.
  EXPECT_EQ(replymsg_addHeader(reply->headers, std::string(300, 'n').c_str(),
                               std::string(300, 'v').c_str()),
            0);
  // ASSERT, because the next line reads the first item. The count of 1 also shows that the refused
  // calls added nothing.
  ASSERT_EQ(reply->headers->count, 1);
  const auto* h = static_cast<const ReplyHeader*>(reply->headers->items[0]);
  EXPECT_EQ(std::string(h->name), std::string(63, 'n'));
  EXPECT_EQ(std::string(h->value), std::string(255, 'v'));
  replymsg_free(reply);
}

TEST(ReplyMessageTest, ReasonPhrases) {
  // A null phrase marks a status missing from the table, such as 306 between 305 and 307.
  struct Case {
    int32_t status;
    const char* phrase;
  } cases[] = {{200, "OK"},
               {0, "OK"},
               {-5, "OK"},
               {408, "Request Time-out"},
               {414, "Request-URI Too Large"},
               {416, "Requested range not satisfiable"},
               {307, "Temporary Redirect"},
               {306, nullptr},
               {418, nullptr}};
  for (const Case& c : cases) {
    const char* got = replymsg_reasonPhrase(c.status);
    if (c.phrase == nullptr)
      EXPECT_EQ(got, nullptr) << c.status;
    else
      EXPECT_STREQ(got, c.phrase) << c.status;
  }
}

}  // namespace
