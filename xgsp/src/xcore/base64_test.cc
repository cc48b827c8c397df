#include "xcore/base64.h"

#include <gtest/gtest.h>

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

TEST(Base64Decode, Cases) {
  struct Case {
    std::string in;
    int32_t capacity;
    int32_t rc;
    std::string out;
  } cases[] = {
      {"Zm9vYmFy", 16, 6, "foobar"},
      {"Zg==", 16, 1, "f"},
      {"Zm8=", 16, 2, "fo"},
      {"Zm9v\r\nYmFy", 16, 6, "foobar"},  // line breaks ignored
      {" \t\r\n", 16, 0, ""},             // blanks only
      {"Zm9vYm", 16, XCORE_ERR_BUFSIZE, ""},
      {"Zm9*", 16, XCORE_ERR_BASE64, ""},
      {"Zm9\x80", 16, XCORE_ERR_BASE64, ""},
      {"Zg==", 2, XCORE_ERR_BUFSIZE, ""},  // below the bound though 1 byte would fit
      {"Zm9v--", 16, 3, "foo"},            // trailing '-' dropped
      {"Z=9v", 16, 2, std::string("\x64\x0f\x6f", 3).substr(0, 2)},
      // Blanks that make the raw text fail for another reason than the
      // alphabet: its length, its bound over the capacity, trailing '-'.
      {"Zm9v Ym Fy", 16, 6, "foobar"},
      {"Zm9v \n\r\tYmFy", 6, 6, "foobar"},
      {"Zm9v--\n", 16, 3, "foo"},
      {"Zm 9*", 16, XCORE_ERR_BASE64, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(static_cast<size_t>(c.capacity));
    int32_t rc = xcore_base64_decode(out.data(), c.in.c_str(), static_cast<int32_t>(c.in.size()),
                                     c.capacity);
    EXPECT_EQ(rc, c.rc) << c.in;
    if (rc > 0) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + rc), c.out) << c.in;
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

}  // namespace
