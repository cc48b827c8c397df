/*
 * Checks the exact bytes the two reply helpers produce, and that a null argument yields
 * WYD_ERR_ARG.
 */
#include "wyd_acx_svr_v3/http/reply_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wyd_acx_svr_v3/http/service_codes.h"

namespace {

TEST(ReplyTextTest, FieldsAreWrittenVerbatimAndMissingOnesLeftOut) {
  ByteChain* body = bytechain_new();
  bytechain_appendText(body, "{");
  // The 2 is the result of the last append alone, the closing quote and the comma, not the length
  // of the whole field.
  EXPECT_EQ(AppendReplyField("3.0.23", body, "version"), 2);
  EXPECT_EQ(AppendReplyField("", body, "empty"), 2);
  EXPECT_EQ(AppendReplyField("a\"b\\", body, "raw"), 2);  // no escaping
  EXPECT_EQ(AppendReplyField(nullptr, body, "missing"), WYD_ERR_ARG);
  EXPECT_EQ(AppendReplyField("v", nullptr, "n"), WYD_ERR_ARG);
  EXPECT_EQ(AppendReplyField("v", body, nullptr), WYD_ERR_ARG);
  std::string text(static_cast<size_t>(bytechain_length(body)), '\0');
  bytechain_copyOut(body, text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(text, R"({"version":"3.0.23","empty":"","raw":"a"b\",)");
  bytechain_free(body);
}

TEST(ReplyTextTest, DateTextHasNoLeadingZeros) {
  std::tm t{};
  t.tm_year = 123;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 8;
  t.tm_sec = 9;
  char buffer[SVR_DATE_TEXT_SIZE];
  // Filled with x first, so that the zero found in the last byte below shows the whole buffer was
  // cleared and not just ended after the text.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FormatDateText(&t, buffer), 0);
  EXPECT_STREQ(buffer, "2023-1-5 8:0:9");
  EXPECT_EQ(buffer[SVR_DATE_TEXT_SIZE - 1], 0);
  EXPECT_EQ(FormatDateText(nullptr, buffer), WYD_ERR_ARG);
  EXPECT_EQ(FormatDateText(&t, nullptr), WYD_ERR_ARG);
}

}  // namespace
