#include "sm/sm3_compress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// The padded block of "abc" and the chaining value it gives (the standard's
// example 1, whose digest is that value in big-endian order).
TEST(Sm3Compress, EveryBackEndGivesTheStandardExample) {
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;  // length in bits
  const uint32_t expected[8] = {0x66C7F0F4, 0x62EEEDD9, 0xD1F2D46B, 0xDC10E4E2,
                                0x4167C487, 0x5CF2F7A2, 0x297DA02B, 0x8F4BA8E0};
  for (const auto& c : sm3_compressors()) {
    if (!c.supported()) continue;
    uint32_t state[8];
    std::memcpy(state, kIv, sizeof state);
    c.compress(state, block, 1);
    EXPECT_EQ(std::vector<uint32_t>(state, state + 8),
              std::vector<uint32_t>(expected, expected + 8))
        << c.name;
  }
}

// Random runs of blocks from random chaining values, in one call and one block
// at a time: every back end this CPU runs agrees with the portable one.
TEST(Sm3Compress, EveryBackEndAgreesWithThePortableOne) {
  auto all = sm3_compressors();
  ASSERT_FALSE(all.empty());
  const auto& portable = all[0];
  std::mt19937 rng(1812);
  for (size_t blocks : {1, 2, 3, 17, 64}) {
    std::vector<uint8_t> data(64 * blocks);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint32_t start[8];
    for (auto& s : start) s = rng();
    uint32_t expected[8];
    std::memcpy(expected, start, sizeof start);
    portable.compress(expected, data.data(), blocks);
    for (const auto& c : all) {
      if (!c.supported()) continue;
      uint32_t whole[8], single[8];
      std::memcpy(whole, start, sizeof start);
      std::memcpy(single, start, sizeof start);
      c.compress(whole, data.data(), blocks);
      for (size_t i = 0; i < blocks; ++i) c.compress(single, data.data() + 64 * i, 1);
      EXPECT_EQ(0, std::memcmp(whole, expected, sizeof whole)) << c.name << " " << blocks;
      EXPECT_EQ(0, std::memcmp(single, expected, sizeof single)) << c.name << " " << blocks;
    }
  }
}

}  // namespace
