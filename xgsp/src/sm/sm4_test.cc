/*
 * Checks SM4 against fixed example values and against OpenSSL's implementation. The fixed tests
 * cover round keys, one block in each direction and a million chained encryptions. The
 * parameterised ones encrypt random data in ECB and CBC, compare it with OpenSSL's output and
 * decrypt it in place back to the plaintext. Their data comes from RAND_bytes and differs from run
 * to run.
 */
#include "sm/sm4.h"
#include "xopl/owners.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Serves as both the key and the plaintext in the fixed tests.
const Bytes kStdKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                       0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

Bytes RandomBytes(size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// OpenSSL's own SM4, the reference.
Bytes OpenSslSm4(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc) {
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  EXPECT_TRUE(cipher && ctx);
  // ECB callers pass an empty iv, which goes in as null.
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key.data(),
                                 iv.empty() ? nullptr : iv.data(), enc ? 1 : 0));
  // Without padding, whole blocks come out of the update call in full, so n equals the input size
  // and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size());
  int n = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(static_cast<int>(in.size()), n);
  return out;
}

TEST(Sm4, StandardExample) {
  sm4_key enc;
  sm4_setKey(&enc, kStdKey.data(), true);
  EXPECT_EQ(0xF12186F9u, enc.rk[0]);
  EXPECT_EQ(0x41662B61u, enc.rk[1]);
  EXPECT_EQ(0x5A6AB19Au, enc.rk[2]);
  EXPECT_EQ(0x7BA92077u, enc.rk[3]);

  Bytes out(16);
  sm4_block(&enc, kStdKey.data(), out.data());
  EXPECT_EQ((Bytes{0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E, 0x86, 0xB3, 0xE9, 0x4F, 0x53,
                   0x6E, 0x42, 0x46}),
            out);

  sm4_key dec;
  sm4_setKey(&dec, kStdKey.data(), false);
  // The decryption schedule starts with the last encryption round key.
  EXPECT_EQ(enc.rk[31], dec.rk[0]);
  // Decrypts in place, so this also covers in and out being one buffer.
  sm4_block(&dec, out.data(), out.data());
  EXPECT_EQ(kStdKey, out);
}

TEST(Sm4, StandardExampleIteratedMillionTimes) {
  sm4_key enc;
  sm4_setKey(&enc, kStdKey.data(), true);
  Bytes block = kStdKey;
  // Each ciphertext is the next plaintext, so a single wrong result carries through to the end.
  for (int i = 0; i < 1000000; ++i) sm4_block(&enc, block.data(), block.data());
  EXPECT_EQ((Bytes{0x59, 0x52, 0x98, 0xC7, 0xC6, 0xFD, 0x27, 0x1F, 0x04, 0x02, 0xF8, 0x04, 0xC3,
                   0x3D, 0x3F, 0x66}),
            block);
}

// Block counts that exercise the multi-block lanes and the single-block tail.
class Sm4Random : public testing::TestWithParam<size_t> {};

TEST_P(Sm4Random, EcbMatchesOpenSsl) {
  Bytes key = RandomBytes(16), plain = RandomBytes(16 * GetParam());
  sm4_key enc, dec;
  sm4_setKey(&enc, key.data(), true);
  sm4_setKey(&dec, key.data(), false);
  Bytes out(plain.size());
  sm4_ecb(&enc, plain.data(), out.data(), GetParam());
  EXPECT_EQ(OpenSslSm4("SM4-ECB", key, {}, plain, true), out);
  sm4_ecb(&dec, out.data(), out.data(), GetParam());  // in place
  EXPECT_EQ(plain, out);
}

TEST_P(Sm4Random, CbcMatchesOpenSslAndChainsAcrossCalls) {
  size_t blocks = GetParam();
  Bytes key = RandomBytes(16), iv = RandomBytes(16), plain = RandomBytes(16 * blocks);
  Bytes expected = OpenSslSm4("SM4-CBC", key, iv, plain, true);

  sm4_key enc, dec;
  sm4_setKey(&enc, key.data(), true);
  sm4_setKey(&dec, key.data(), false);
  // Two calls split at an arbitrary block continue one chain.
  size_t first = blocks / 3;
  // A copy, because sm4_cbc overwrites its iv and the decryption below starts from the original
  // one.
  Bytes chain = iv, out(plain.size());
  // For 0 or 1 blocks first is 0, and this call must leave chain as it was. For 9 the split is 3
  // and 6, so the second decryption call runs one wide pass and two single blocks.
  sm4_cbc(&enc, chain.data(), plain.data(), out.data(), first, true);
  sm4_cbc(&enc, chain.data(), plain.data() + 16 * first, out.data() + 16 * first, blocks - first,
          true);
  EXPECT_EQ(expected, out);
  // Without blocks there is no last ciphertext block to compare.
  if (blocks > 0) {
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), chain);
  }

  chain = iv;
  sm4_cbc(&dec, chain.data(), out.data(), out.data(), first, false);  // in place
  sm4_cbc(&dec, chain.data(), out.data() + 16 * first, out.data() + 16 * first, blocks - first,
          false);
  EXPECT_EQ(plain, out);
  if (blocks > 0) {
    // Compared with expected, since out holds plaintext by now.
    EXPECT_EQ(Bytes(expected.end() - 16, expected.end()), chain);
  }
}

// None, fewer than the four lanes, exactly four, one over a multiple of four, and a long run.
INSTANTIATE_TEST_SUITE_P(BlockCounts, Sm4Random, testing::Values(0, 1, 3, 4, 5, 9, 1024));

}  // namespace
