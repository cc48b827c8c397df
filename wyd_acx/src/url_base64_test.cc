#include "wyd_acx/src/url_base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "xcore/base64.h"
#include "xcore/memory.h"

namespace {

std::string Take(char* text) {
  std::string s = text == nullptr ? "<null>" : text;
  xcore_free(text);
  return s;
}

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
    std::string field = c.encoded;
    EXPECT_EQ(Take(DecodeUrlSafeBase64(field.data())), c.plain);
  }
}

// Decoding reads the text as it stands, both alphabets mixed, and leaves it
// unchanged: the same as mapping it to standard Base64 first and decoding
// that, which it did before. Mapped text never ends in '-', so a trailing
// '-' is a digit.
TEST(UrlSafeBase64Test, DecodingMatchesMapThenDecodeAndLeavesTheText) {
  struct Case {
    std::string text, plain;
  } cases[] = {
      {"Zm9v+/-_", "foo\xfb\xff\xbf"},
      {"Zg=~", "f"},
      {"Zm9vZm--", "foofo\xbe"},
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zm9vYg~~Zm9v", std::string("foob\0\0foo", 9).substr(0, 4)},  // up to the zero byte
      {"Zm9v--", "<null>"},
      {"Zm9*", "<null>"},
  };
  for (const Case& c : cases) {
    const std::string field = c.text;
    EXPECT_EQ(Take(DecodeUrlSafeBase64(field.c_str())), c.plain) << c.text;
    EXPECT_EQ(field, c.text);
  }

  // Random text over both alphabets, with '~', '=' and a bad character now and
  // then, around the 32-character steps of the vector decoder.
  const std::string digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_-_~=*";
  std::mt19937 rng(11);
  for (size_t length = 4; length < 200; length += 4) {
    for (int round = 0; round < 8; ++round) {
      std::string text(length, 'A');
      for (char& c : text) c = digits[rng() % (round < 4 ? 68 : digits.size())];
      std::string mapped = text;
      ASSERT_EQ(UrlSafeToBase64(mapped.data()), 0);
      std::vector<uint8_t> want(length / 4 * 3 + 1);
      int32_t rc = xcore_base64_decode(want.data(), mapped.c_str(), static_cast<int32_t>(length),
                                       static_cast<int32_t>(length / 4 * 3));
      std::string expected = rc < 0 ? "<null>" : reinterpret_cast<const char*>(want.data());
      ASSERT_EQ(Take(DecodeUrlSafeBase64(text.c_str())), expected) << text;
    }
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
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{33}, size_t{255}, size_t{1000}}) {
    std::string text;
    while (text.size() < length) text += all;
    text.resize(length);
    std::string field = text;
    field.push_back('\0');
    field += "-_~+/=";  // past the end: untouched
    ASSERT_EQ(UrlSafeToBase64(field.data()), 0);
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
  s->lastError = 0;
}

TEST(UrlSafeBase64Test, MappingIsInPlace) {
  char text[] = "a-b_c~~";
  EXPECT_EQ(UrlSafeToBase64(text), 0);
  EXPECT_STREQ(text, "a+b/c==");
  EXPECT_EQ(Base64ToUrlSafe(text), 0);
  EXPECT_STREQ(text, "a-b_c~~");
}

}  // namespace
