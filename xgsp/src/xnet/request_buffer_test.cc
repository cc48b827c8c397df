/*
 * Checks a block that owns its bytes: it can be filled to its last byte at sizes up to 5 MiB, a
 * wipe clears what was marked used, and a move leaves the source without data.
 */
#include "xnet/request_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(RequestBufferTest, SmallAndHugeBlocksHoldTheirBytes) {
  // (2 << 20) + 1 is 2097153, one byte past 2 MiB, so the sizes fall on both sides of that mark.
  for (size_t size : {size_t{1}, size_t{4096}, (size_t{2} << 20) + 1, size_t{5} << 20}) {
    RequestBuffer b(size);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(b.used(), 0u);
    std::memset(b.data(), 'x', size);
    b.Use(size);
    EXPECT_EQ(b.used(), size);
    EXPECT_EQ(b.data()[size - 1], 'x');
  }
}

TEST(RequestBufferTest, WipeZeroesTheUsedBytes) {
  RequestBuffer b(64);
  std::memset(b.data(), '7', 64);
  b.Use(40);
  b.Wipe();
  EXPECT_EQ(b.used(), 0u);
  EXPECT_EQ(std::string(b.data(), 40), std::string(40, '\0'));
  EXPECT_EQ(b.data()[40], '7');  // only what it held
}

TEST(RequestBufferTest, MovesKeepOneOwner) {
  std::vector<RequestBuffer> blocks;
  for (int i = 0; i < 10; ++i) {  // the vector moves its blocks as it grows
    // Block 5 is 3 MiB among blocks of 100 bytes, so growth has to carry both sizes.
    blocks.emplace_back(i == 5 ? size_t{3} << 20 : size_t{100});
    blocks.back().data()[0] = static_cast<char>('a' + i);
    blocks.back().Use(1);
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(blocks[static_cast<size_t>(i)].data()[0], 'a' + i);
  RequestBuffer moved = std::move(blocks[5]);
  EXPECT_EQ(blocks[5].data(), nullptr);
  EXPECT_EQ(moved.used(), 1u);
  moved = std::move(blocks[0]);
  EXPECT_EQ(moved.data()[0], 'a');
}

}  // namespace
