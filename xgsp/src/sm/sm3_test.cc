/*
 * Checks SM3, both in one call and streamed, against fixed digests and against OpenSSL's SM3. A
 * message goes through sm3_digest, or through sm3_init, a run of sm3_update calls and sm3_final,
 * and the 32-byte results are compared. The random tests use fixed seeds, so a failure comes back
 * with the same data.
 */
#include "sm/sm3.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_certs.h"

namespace {

std::vector<uint8_t> OpensslSm3(const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> out(32);
  unsigned int len = 0;
  // EXPECT rather than ASSERT: an ASSERT macro returns without a value, which a function with a
  // result does not allow.
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sm3(), nullptr), 1);
  return out;
}

std::vector<uint8_t> OneShot(const std::vector<uint8_t>& msg) {
  std::vector<uint8_t> out(32);
  sm3_digest(out.data(), msg.data(), static_cast<int32_t>(msg.size()));
  return out;
}

// Feeds msg in pieces of the given sizes, cycling through them.
std::vector<uint8_t> Streamed(const std::vector<uint8_t>& msg, const std::vector<size_t>& pieces) {
  sm3_context ctx;
  sm3_init(&ctx);
  size_t pos = 0;
  // pieces must hold at least one nonzero size, or pos never reaches the end. An empty msg makes
  // no update call, so final follows init directly.
  for (size_t i = 0; pos < msg.size(); ++i) {
    // Cuts the last piece to what is left: 1000 bytes in pieces of 129 give seven full ones and
    // one of 97.
    size_t n = std::min(pieces[i % pieces.size()], msg.size() - pos);
    sm3_update(&ctx, msg.data() + pos, static_cast<int32_t>(n));
    pos += n;
  }
  std::vector<uint8_t> out(32);
  sm3_final(&ctx, out.data());
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(Sm3, KnownVectors) {
  std::string abcd16;
  // 64 bytes, exactly one block, so the padding falls into a second block of its own.
  for (int i = 0; i < 16; ++i) abcd16 += "abcd";
  struct Case {
    std::string message;
    std::string digest;
  } cases[] = {
      {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
      {abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
      {"", "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wydtest::Hex(OneShot(Bytes(c.message))), c.digest) << c.message;
    EXPECT_EQ(wydtest::Hex(OpensslSm3(Bytes(c.message))), c.digest) << c.message;
  }
}

TEST(Sm3, NegativeLengthIsTheEmptyMessage) {
  uint8_t out[32];
  // The buffer holds real bytes, so reading any of them would change the digest.
  sm3_digest(out, reinterpret_cast<const uint8_t*>("abc"), -5);
  EXPECT_EQ(wydtest::Hex({out, out + 32}),
            "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
}

TEST(Sm3, PiecesAroundTheBlockSizeMatchOneCall) {
  std::vector<uint8_t> msg(1000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 3);
  auto whole = OneShot(msg);
  // The message ends 40 bytes into a block (1000 = 15 * 64 + 40) whatever the piece, so these
  // sizes vary the buffering between updates and not the padding.
  for (size_t piece : {1, 55, 56, 63, 64, 65, 127, 128, 129}) {
    EXPECT_EQ(Streamed(msg, {piece}), whole) << piece;
  }
  EXPECT_EQ(Streamed(msg, {1, 63, 64, 65}), whole);
}

TEST(Sm3, MatchesOpensslOnEveryLengthUpTo300InRandomPieces) {
  std::mt19937 rng(20240511);
  // Covers every remainder modulo 64: up to 55 bytes the 0x80 and the 8-byte length still fit the
  // last block, from 56 they need another.
  for (size_t len = 0; len <= 300; ++len) {
    std::vector<uint8_t> msg(len);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    auto expected = OpensslSm3(msg);
    ASSERT_EQ(OneShot(msg), expected) << len;
    std::vector<size_t> pieces;
    // 1 to 97 bytes; the 1 + keeps out the zero sizes.
    for (int i = 0; i < 8; ++i) pieces.push_back(1 + rng() % 97);
    ASSERT_EQ(Streamed(msg, pieces), expected) << len;
  }
}

TEST(Sm3, MatchesOpensslOnMegabytesInRandomPieces) {
  std::mt19937 rng(7);
  // The first length ends on a block boundary, the second leaves a tail of 17 bytes.
  for (size_t len : {size_t{1} << 20, (size_t{3} << 20) + 17}) {
    std::vector<uint8_t> msg(len);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());
    auto expected = OpensslSm3(msg);
    EXPECT_EQ(OneShot(msg), expected);
    std::vector<size_t> pieces;
    // Up to 70000 bytes, so one update can span over a thousand blocks.
    for (int i = 0; i < 16; ++i) pieces.push_back(1 + rng() % 70000);
    EXPECT_EQ(Streamed(msg, pieces), expected);
  }
}

}  // namespace
