/*
 * Runs the hexadecimal writer over a table of buffer sizes and the reversal over odd and even
 * lengths, checking return codes together with buffer contents.
 */
#include "xcore/bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcore/codes.h"

namespace {

TEST(BytesToHexString, Table) {
  struct Case {
    std::vector<uint8_t> in;
    // Two input bytes need 2 * 2 + 1 = 5 characters, so 4 is refused and 5 just fits.
    int32_t outSize;
    int32_t rc;
    std::string text;
  } cases[] = {
      {{0x00, 0xAB}, 4, -1, ""},
      {{0x00, 0xAB}, 5, 4, "00AB"},
      {{0x00, 0xAB}, 9, 4, "00AB"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 17, 16, "0123456789ABCDEF"},
      {{0xFF}, 3, 2, "FF"},
  };
  for (const Case& c : cases) {
    // The '#' fill exposes stray writes on failure and bytes left uncleared on success.
    std::string out(static_cast<size_t>(c.outSize), '#');
    int32_t n = static_cast<int32_t>(c.in.size());
    EXPECT_EQ(xcore_bytesToHexString(c.outSize, out.data(), n, c.in.data()), c.rc);
    if (c.rc < 0) {
      EXPECT_EQ(out, std::string(static_cast<size_t>(c.outSize), '#')) << "left untouched";
      continue;
    }
    EXPECT_EQ(out.substr(0, c.text.size()), c.text);
    // For outSize 9 and four digits, this expects five zero bytes, not just one terminator.
    EXPECT_EQ(out.substr(c.text.size()), std::string(out.size() - c.text.size(), '\0'))
        << "the rest is zero-filled";
    EXPECT_EQ(xcore_bytesToHexString(0, nullptr, n, c.in.data()), 2 * n) << "measuring";
  }
  char out[8];
  uint8_t one = 1;
  EXPECT_EQ(xcore_bytesToHexString(8, out, 1, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_bytesToHexString(8, out, 0, &one), XCORE_ERR_ARG);
}

TEST(BytesReverse, InPlace) {
  // An odd length has a middle byte, here 3, which must keep its place.
  std::vector<uint8_t> odd = {1, 2, 3, 4, 5};
  EXPECT_EQ(xcore_bytesReverse(5, odd.data()), 0);
  EXPECT_EQ(odd, std::vector<uint8_t>({5, 4, 3, 2, 1}));
  std::vector<uint8_t> even = {1, 2, 3, 4};
  EXPECT_EQ(xcore_bytesReverse(4, even.data()), 0);
  EXPECT_EQ(even, std::vector<uint8_t>({4, 3, 2, 1}));
  EXPECT_EQ(xcore_bytesReverse(0, even.data()), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_bytesReverse(4, nullptr), XCORE_ERR_ARG);
}

}  // namespace
