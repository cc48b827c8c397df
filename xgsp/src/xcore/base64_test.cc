#include "xcore/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "xcore/codes.h"

namespace {

std::string Encode(const std::string& in, int32_t capacity, int32_t* rc) {
  std::string out(static_cast<size_t>(capacity), '\x7f');
  *rc = xcore_base64_encode(out.data(), reinterpret_cast<const uint8_t*>(in.data()),
                            static_cast<int32_t>(in.size()), capacity);
  return out;
}

TEST(Base64Encode, VectorsAndPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string("\xfb\xff", 2), "+/8="}};
  for (const auto& c : cases) {
    int32_t rc = 0;
    std::string out = Encode(c.in, 16, &rc);
    EXPECT_EQ(rc, static_cast<int32_t>(c.out.size())) << c.in;
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(out[c.out.size()], '\0') << "the rest of out is zeroed";
  }
}

TEST(Base64Encode, ExactCapacityLeavesNoTerminatorAndOneLessFails) {
  int32_t rc = 0;
  std::string out = Encode("abcd", 8, &rc);
  EXPECT_EQ(rc, 8);
  EXPECT_EQ(out, "YWJjZA==");
  Encode("abcd", 7, &rc);
  EXPECT_EQ(rc, XCORE_ERR_BUFSIZE);
}

TEST(Base64Encode, ZeroLengthMeansTextLengthAndMissingArgs) {
  char out[16];
  EXPECT_EQ(xcore_base64_encode(out, reinterpret_cast<const uint8_t*>("foo"), 0, 16), 4);
  EXPECT_EQ(std::string(out), "Zm9v");
  EXPECT_EQ(xcore_base64_encode(nullptr, reinterpret_cast<const uint8_t*>("a"), 1, 4),
            XCORE_ERR_ARG);
  EXPECT_EQ(xcore_base64_encode(out, nullptr, 1, 4), XCORE_ERR_ARG);
}

// One decoding: the text, the room given, the code and the bytes expected.
struct DecodeCase {
  std::string in;
  int32_t capacity;
  int32_t rc;
  std::string out;
};

template <size_t N>
void ExpectDecodes(int32_t (*decode)(uint8_t*, const char*, int32_t, int32_t),
                   const DecodeCase (&cases)[N]) {
  for (const DecodeCase& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(c.capacity));
    int32_t rc = decode(out.data(), c.in.c_str(), static_cast<int32_t>(c.in.size()), c.capacity);
    EXPECT_EQ(rc, c.rc) << c.in;
    if (rc > 0) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + rc), c.out) << c.in;
    }
  }
}

TEST(Base64Decode, Cases) {
  const DecodeCase cases[] = {
      {"Zm9vYmFy", 16, 6, "foobar"},
      {"Zg==", 16, 1, "f"},
      {"Zm8=", 16, 2, "fo"},
      {"Zm9v\r\nYmFy", 16, 6, "foobar"},  // line breaks ignored
      {" \t\r\n", 16, 0, ""},             // blanks only
      {"Zm9vYm", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm9*", 16, XCORE_ERR_BASE64, ""},
      {"Zm9\x80", 16, XCORE_ERR_BASE64, ""},
      {"Zg==", 2, XCORE_ERR_BUFSIZE, ""},     // below the bound though 1 byte would fit
      {"Zm9v----", 16, 3, "foo"},             // trailing '-' dropped
      {"Zm9v--", 16, XCORE_ERR_BUFSIZE, ""},  // ... once the length with them is checked
      {"Zm9v-", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm9vYm--", 16, XCORE_ERR_BUFSIZE, ""},  // what is left is no whole group
      {"Z=9v", 16, 2, std::string("\x64\x0f\x6f", 3).substr(0, 2)},
      // Blanks that make the raw text fail for another reason than the
      // alphabet: its length, its bound over the capacity, trailing '-'.
      {"Zm9v Ym Fy", 16, 6, "foobar"},
      {"Zm9v \n\r\tYmFy", 6, 6, "foobar"},
      {"Zm9v----\n", 16, 3, "foo"},
      {"Zm9v--\n", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm 9*", 16, XCORE_ERR_BASE64, ""},
  };
  ExpectDecodes(xcore_base64_decode, cases);
}

TEST(Base64DecodeUrlSafe, Cases) {
  const DecodeCase cases[] = {
      {"-_-_", 16, 3, "\xfb\xff\xbf"},
      {"+/-_", 16, 3, "\xfb\xff\xbf"},  // both alphabets mixed
      {"Zg~~", 16, 1, "f"},
      {"Zg=~", 16, 1, "f"},
      {"Zm8~", 16, 2, "fo"},
      {"Y~Yy", 16, 2, "\x60\x06"},  // '~' inside a group counts as 0
      {"Zm9v\r\nYm Fy", 16, 6, "foobar"},
      {"Zm9vZm--", 16, 6, "foofo\xbe"},  // a trailing '-' is a digit
      {"Zm9v--", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm9v~", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm9*", 16, XCORE_ERR_BASE64, ""},
      {"Zm9.", 16, XCORE_ERR_BASE64, ""},
      {"Zg~~", 2, XCORE_ERR_BUFSIZE, ""},
  };
  ExpectDecodes(xcore_base64_decodeUrlSafe, cases);
  EXPECT_EQ(xcore_base64_decodeUrlSafe(nullptr, "Zg~~Zg~~", 0, 0), 6);
  EXPECT_EQ(xcore_base64_decodeUrlSafe(nullptr, nullptr, 4, 0), XCORE_ERR_ARG);
}

// The decoder as a plain loop over characters, to compare the fast one with.
// Value of c, -1 for padding, -2 outside the alphabet.
int ReferenceDigit(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || (urlSafe && c == '-')) return 62;
  if (c == '/' || (urlSafe && c == '_')) return 63;
  if (c == '=' || (urlSafe && c == '~')) return -1;
  return -2;
}

int32_t ReferenceDecodeClean(std::string text, bool urlSafe, uint8_t* out, int32_t capacity) {
  if (text.empty()) return 0;
  if (capacity < static_cast<int64_t>(text.size() / 4) * 3) return XCORE_ERR_BUFSIZE;
  if (text.size() % 4 != 0) return XCORE_ERR_BUFSIZE;
  while (!urlSafe && text.size() > 3 && text.back() == '-') text.pop_back();
  if (text.size() % 4 != 0) return XCORE_ERR_BUFSIZE;
  int32_t padding = 0;
  for (size_t i = text.size() - 4; i < text.size(); ++i)
    if (ReferenceDigit(text[i], urlSafe) == -1) ++padding;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = ReferenceDigit(text[i + k], urlSafe);
      if (d == -2) return XCORE_ERR_BASE64;
      v = v << 6 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    *out++ = static_cast<uint8_t>(v >> 16);
    *out++ = static_cast<uint8_t>(v >> 8);
    *out++ = static_cast<uint8_t>(v);
  }
  return static_cast<int32_t>(text.size() / 4 * 3) - padding;
}

// Blanks and line breaks are dropped only when the raw text fails.
int32_t ReferenceDecode(const std::string& text, bool urlSafe, uint8_t* out, int32_t capacity) {
  int32_t rc = ReferenceDecodeClean(text, urlSafe, out, capacity);
  if (rc >= 0 || text.find_first_of(" \t\r\n") == std::string::npos) return rc;
  std::string stripped;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') stripped.push_back(c);
  return ReferenceDecodeClean(stripped, urlSafe, out, capacity);
}

// Both decoders against the reference on text: the same result and the same
// bytes in an output buffer of exactly the capacity (ASan sees a write past
// it; a 1-byte buffer stands for none), also when decoding fails half way.
void ExpectLikeReference(const std::string& text, int32_t capacity) {
  for (bool urlSafe : {false, true}) {
    std::vector<uint8_t> want(static_cast<size_t>(std::max(capacity, 1)), 0xa5);
    std::vector<uint8_t> got(want);
    // An exact-size copy of the text: ASan sees a read past its end. The
    // empty text is read up to its terminator.
    std::vector<char> in(text.begin(), text.end());
    if (text.empty()) in.push_back('\0');
    auto length = static_cast<int32_t>(text.size());
    int32_t wantRc = ReferenceDecode(text, urlSafe, want.data(), capacity);
    int32_t gotRc = urlSafe ? xcore_base64_decodeUrlSafe(got.data(), in.data(), length, capacity)
                            : xcore_base64_decode(got.data(), in.data(), length, capacity);
    ASSERT_EQ(gotRc, wantRc) << (urlSafe ? "URL-safe: " : "standard: ") << text;
    ASSERT_EQ(got, want) << (urlSafe ? "URL-safe: " : "standard: ") << text;
  }
}

// Where the processor has a vector decoder, it takes 32 characters a step:
// random text of every length up to several blocks and some long ones, with
// padding, both alphabets mixed, and one character replaced at each place
// around the block boundaries by a bad character, a blank, a padding
// character or a digit of the other alphabet.
TEST(Base64Decode, MatchesThePlainLoop) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
  const std::string planted("*\0\x80\xff \n=~-_+/.:@[`{", 18);
  std::mt19937 rng(64);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {1024, 4099, 65536}) lengths.push_back(n);
  for (size_t length : lengths) {
    std::string text(length, 'A');
    // Standard digits only in every other text, so that text decodes as such.
    size_t range = length % 2 == 0 ? 64 : digits.size();
    for (char& c : text) c = digits[rng() % range];
    if (length % 4 == 0 && length > 0 && rng() % 2 == 0) {
      text[length - 1] = "=~"[rng() % 2];
      if (rng() % 2 == 0) text[length - 2] = "=~"[rng() % 2];
    }
    auto capacity = static_cast<int32_t>(length / 4 * 3);
    ASSERT_NO_FATAL_FAILURE(ExpectLikeReference(text, capacity));
    if (length > 200) continue;
    for (size_t at = 0; at < length; ++at) {
      if (at % 32 > 3 && at % 32 < 28 && at + 4 < length) continue;
      for (char c : planted) {
        std::string changed = text;
        changed[at] = c;
        ASSERT_NO_FATAL_FAILURE(ExpectLikeReference(changed, capacity));
      }
    }
  }
}

// Each byte value in the first and in a later vector block.
TEST(Base64Decode, EveryByteValueLikeThePlainLoop) {
  std::string text;
  for (int i = 0; i < 96; ++i) text.push_back("0123456789abcdefXYZ+/"[i % 21]);
  for (int b = 0; b < 256; ++b) {
    for (size_t at : {size_t{5}, size_t{63}}) {
      std::string changed = text;
      changed[at] = static_cast<char>(b);
      ASSERT_NO_FATAL_FAILURE(ExpectLikeReference(changed, 72));
    }
  }
}

TEST(Base64Decode, BoundWithoutOutputAndMissingInput) {
  EXPECT_EQ(xcore_base64_decode(nullptr, "Zg==Zg==", 0, 0), 6);
  EXPECT_EQ(xcore_base64_decode(nullptr, "Zg==\r\n  Zg==", 0, 0), 6);
  EXPECT_EQ(xcore_base64_decode(nullptr, nullptr, 4, 0), XCORE_ERR_ARG);
}

TEST(Base64, RoundTripAllLengths) {
  std::string data;
  for (int n = 0; n < 300; ++n) {
    data.push_back(static_cast<char>(n * 37 + 11));
    char text[512];
    int32_t len = xcore_base64_encode(text, reinterpret_cast<const uint8_t*>(data.data()),
                                      static_cast<int32_t>(data.size()), sizeof text);
    ASSERT_GT(len, 0);
    uint8_t back[512];
    ASSERT_EQ(xcore_base64_decode(back, text, len, sizeof back), static_cast<int32_t>(data.size()));
    ASSERT_EQ(std::string(reinterpret_cast<char*>(back), data.size()), data);
  }
}

// The URL-safe text is the standard one with "-", "_" and "~" for "+", "/"
// and "=", and decodes back to the same bytes.
TEST(Base64, UrlSafeEncodingMapsTheStandardOne) {
  std::string data;
  for (int n = 0; n < 300; ++n) {
    data.push_back(static_cast<char>(n * 37 + 11));
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    auto length = static_cast<int32_t>(data.size());
    char standard[512], urlSafe[512];
    int32_t len = xcore_base64_encode(standard, in, length, sizeof standard);
    ASSERT_EQ(xcore_base64_encodeUrlSafe(urlSafe, in, length, sizeof urlSafe), len);
    std::string mapped(standard, static_cast<size_t>(len));
    std::replace(mapped.begin(), mapped.end(), '+', '-');
    std::replace(mapped.begin(), mapped.end(), '/', '_');
    std::replace(mapped.begin(), mapped.end(), '=', '~');
    ASSERT_EQ(std::string(urlSafe), mapped);
    uint8_t back[512];
    ASSERT_EQ(xcore_base64_decodeUrlSafe(back, urlSafe, len, sizeof back), length);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(back), data.size()), data);
  }
  char small[3];
  EXPECT_EQ(xcore_base64_encodeUrlSafe(small, reinterpret_cast<const uint8_t*>("ab"), 2, 3),
            XCORE_ERR_BUFSIZE);
}

}  // namespace
