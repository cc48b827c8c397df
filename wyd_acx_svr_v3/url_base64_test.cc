/*
 * Checks the URL-safe codec against known pairs, the letter mapping against a plain reference
 * loop, and the error code each kind of failure leaves. The failure test reads lastError through
 * the dispatch state that the functions write to, so it clears the field between calls.
 */
#include "wyd_acx_svr_v3/url_base64.h"

#include <gtest/gtest.h>

#include <string>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/service_codes.h"
#include "xcore/memory.h"

namespace {

std::string Take(char* text) {
  std::string s = text == nullptr ? "<null>" : text;
  xcore_free(text);
  return s;
}

// The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, which is "+/+/" in standard
// Base64 and so "-_-_" here.
TEST(UrlSafeBase64Test, EncodeAndDecode) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"abc", "YWJj"},
      {"a", "YQ~~"},
      {"ab", "YWI~"},
      {"", ""},
      {"\xfb\xff\xbf", "-_-_"},  // the two replaced letters
      {"https://x/?a=1&b", "aHR0cHM6Ly94Lz9hPTEmYg~~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Take(EncodeUrlSafeBase64(c.plain.c_str())), c.encoded);
    // Decoding rewrites its argument, so it works on a copy and the case stays intact.
    std::string field = c.encoded;
    EXPECT_EQ(Take(DecodeUrlSafeBase64(field.data())), c.plain);
  }
}

// Every byte value, at lengths around the widths a vectorised loop takes:
// exactly the three letters change, both ways, up to the first zero byte.
TEST(UrlSafeBase64Test, MappingChangesOnlyTheThreeLetters) {
  auto expected = [](std::string text, const char* from, const char* to) {
    for (char& c : text)
      for (int i = 0; i < 3; ++i)
        if (c == from[i]) {
          c = to[i];
          break;
        }
    return text;
  };
  std::string all;
  // Zero is left out because it would end the text early.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{255}, size_t{1000}}) {
    std::string text;
    while (text.size() < length) text += all;
    // A text of n bytes starts with the values 1 to n, and the lowest mapped letter is '+' at 43.
    // Lengths up to 33 must therefore come back unchanged, while 255 and 1000 contain all the
    // letters.
    text.resize(length);
    std::string field = text;
    field.push_back('\0');
    field += "-_~+/=";  // past the end: untouched
    ASSERT_EQ(UrlSafeToBase64(field.data()), 0);
    // Appending '\0' as a char keeps it in the string; written inside the literal it would cut off
    // the rest.
    EXPECT_EQ(field, expected(text, "-_~", "+/=") + '\0' + "-_~+/=") << length;
    field = text + '\0' + "-_~+/=";
    ASSERT_EQ(Base64ToUrlSafe(field.data()), 0);
    EXPECT_EQ(field, expected(text, "+/=", "-_~") + '\0' + "-_~+/=") << length;
  }
}

TEST(UrlSafeBase64Test, FailuresSetTheLastError) {
  DispatchState* s = GetDispatchState();
  struct Case {
    std::string text;
    int32_t error;
  } cases[] = {{"YWJ", WYD_ERR_DECODE}, {"YW!j", WYD_ERR_DECODE}, {"YWJjY", WYD_ERR_DECODE}};
  for (const Case& c : cases) {
    // The cases all expect the same code, so without this reset an earlier failure could pass for
    // the current one.
    s->lastError = 0;
    std::string field = c.text;
    EXPECT_EQ(DecodeUrlSafeBase64(field.data()), nullptr) << c.text;
    EXPECT_EQ(s->lastError, c.error) << c.text;
  }
  s->lastError = 0;
  EXPECT_EQ(DecodeUrlSafeBase64(nullptr), nullptr);
  EXPECT_EQ(s->lastError, WYD_ERR_ARG);
  s->lastError = 0;
  EXPECT_EQ(EncodeUrlSafeBase64(nullptr), nullptr);
  EXPECT_EQ(s->lastError, WYD_ERR_ARG);
  s->lastError = 0;
  EXPECT_EQ(UrlSafeToBase64(nullptr), WYD_ERR_ARG);
  EXPECT_EQ(Base64ToUrlSafe(nullptr), WYD_ERR_ARG);
  // Leaves no error code behind for a later test.
  s->lastError = 0;
}

// Seven letters are not a valid Base64 length, but the mapping looks at single letters and does
// not mind.
TEST(UrlSafeBase64Test, MappingIsInPlace) {
  char text[] = "a-b_c~~";
  EXPECT_EQ(UrlSafeToBase64(text), 0);
  EXPECT_STREQ(text, "a+b/c==");
  EXPECT_EQ(Base64ToUrlSafe(text), 0);
  EXPECT_STREQ(text, "a-b_c~~");
}

}  // namespace
