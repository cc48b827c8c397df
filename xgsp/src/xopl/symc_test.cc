/*
 * Tests the symmetric cipher functions against OpenSSL's own ciphers and against fixed lengths and
 * error codes. Most cases go through one helper that runs the one-shot call and returns the output
 * together with the result code, so encryption can be fed straight back into decryption. Keys, IVs
 * and plaintexts are mostly random, and expected values come from a reference encryption, a second
 * mode or a round trip. The streaming and argument tests drive a context by hand instead.
 */
#include "xopl/symc.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/sm4_evp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A length of 0 gives an empty vector. The ECB cases use this for their IV, and the helpers below
// turn an empty IV into a null pointer.
Bytes RandomBytes(size_t n) {
  Bytes b(n);
  if (n > 0) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// OpenSSL's own implementation of the named cipher, PKCS#7 padding.
Bytes Reference(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in) {
  // Fetching by name gets the provider's implementation, so the SM4 reference does not run through
  // our own methods.
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  EXPECT_TRUE(cipher != nullptr) << name;
  if (!cipher) return {};
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx.get(), cipher.get(), nullptr, key.data(),
                                  iv.empty() ? nullptr : iv.data()));
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(1,
            EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m));
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Bytes Crypt(int32_t kid, const Bytes& key, const Bytes& iv, int32_t padding, const Bytes& in,
            bool encrypt, int32_t* result) {
  // 32 spare bytes exceed the one block that padding can add, so room is never the reason for a
  // failure here.
  Bytes out(in.size() + 32);
  *result = xopl_symc_xxcrypt(key.data(), kid, iv.empty() ? nullptr : iv.data(), padding, in.data(),
                              static_cast<int32_t>(in.size()), out.data(),
                              static_cast<int32_t>(out.size()), encrypt ? 1 : 0);
  // A negative code yields an empty vector; the code itself stays in *result for the caller to
  // check.
  out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
  return out;
}

struct ReferenceCase {
  int32_t kid;
  const char* openSslName;
  size_t keyLen;
  size_t ivLen;
};

class SymcReference : public testing::TestWithParam<ReferenceCase> {};

// PKCS#7 padding through the table equals OpenSSL's own cipher of that name,
// for our SM4 methods and for OpenSSL's ciphers alike.
TEST_P(SymcReference, MatchesOpenSslAndRoundTrips) {
  const ReferenceCase& c = GetParam();
  // The lengths sit just below, on and just above a 16-byte block, where padding changes from one
  // byte to a full extra block. 16 is also a whole number of the 8-byte DES blocks.
  for (size_t length : {1u, 15u, 16u, 17u, 100u, 4096u}) {
    Bytes key = RandomBytes(c.keyLen), iv = RandomBytes(c.ivLen), plain = RandomBytes(length);
    int32_t n = 0;
    Bytes cipher = Crypt(c.kid, key, iv, XOPL_SYMC_PAD_PKCS7, plain, true, &n);
    EXPECT_EQ(Reference(c.openSslName, key, iv, plain), cipher) << length;
    EXPECT_EQ(plain, Crypt(c.kid, key, iv, XOPL_SYMC_PAD_PKCS7, cipher, false, &n)) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SymcReference,
    testing::Values(ReferenceCase{XCORE_KID_SM4_ECB, "SM4-ECB", 16, 0},
                    ReferenceCase{XCORE_KID_SM4_CBC, "SM4-CBC", 16, 16},
                    ReferenceCase{XCORE_KID_AES256_ECB, "AES-256-ECB", 32, 0},
                    ReferenceCase{XCORE_KID_AES256_CBC, "AES-256-CBC", 32, 16},
                    ReferenceCase{XCORE_KID_AES128_CBC, "AES-128-CBC", 16, 16},
                    ReferenceCase{XCORE_KID_DES_EDE3_CBC, "DES-EDE3-CBC", 24, 8},
                    ReferenceCase{XCORE_KID_DES_EDE3_ECB, "DES-EDE3-ECB", 24, 0}));

// Pins the ids as plain numbers and the table's order. Each row must directly follow the one
// before it in memory, so inserting, removing or moving a row among these nine fails the test.
TEST(SymcTable, RowsInOrder) {
  const int32_t kids[] = {312, 313, 322, 323, 332, 333, 324, 620, 335};
  const xopl_symc_alg* previous = nullptr;
  for (int32_t kid : kids) {
    const xopl_symc_alg* row = xopl_symc_alg_kid2Cipher(kid);
    ASSERT_NE(nullptr, row) << kid;
    if (previous != nullptr) {
      EXPECT_EQ(previous + 1, row);
    }
    previous = row;
  }
  EXPECT_STREQ("SM4_CBC", xopl_symc_alg_kid2Cipher(313)->name);
  EXPECT_EQ(1001, xopl_symc_alg_kid2Cipher(313)->nid);
  EXPECT_EQ(nullptr, xopl_symc_alg_kid2Cipher(324)->oid);
}

// CipherOfNid chooses these methods by the NID in the table row, so the methods must report the
// same numbers.
TEST(SymcSm4Method, PrivateNidsAndShape) {
  EXPECT_EQ(1000, EVP_CIPHER_get_nid(xopl_evp_sm4_ecb()));
  EXPECT_EQ(1001, EVP_CIPHER_get_nid(xopl_evp_sm4_cbc()));
  EXPECT_EQ(EVP_CIPH_ECB_MODE, EVP_CIPHER_get_mode(xopl_evp_sm4_ecb()));
  EXPECT_EQ(EVP_CIPH_CBC_MODE, EVP_CIPHER_get_mode(xopl_evp_sm4_cbc()));
  EXPECT_EQ(0, EVP_CIPHER_get_iv_length(xopl_evp_sm4_ecb()));
  EXPECT_EQ(16, EVP_CIPHER_get_iv_length(xopl_evp_sm4_cbc()));
  EXPECT_EQ(16, EVP_CIPHER_get_block_size(xopl_evp_sm4_cbc()));
  EXPECT_EQ(16, EVP_CIPHER_get_key_length(xopl_evp_sm4_cbc()));
}

struct PaddingCase {
  int32_t padding;
  size_t plainLen;
  int32_t encrypted;  // length, or the code of the encryption
};

class SymcPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(SymcPadding, EncryptsToLengthAndRoundTrips) {
  const PaddingCase& c = GetParam();
  Bytes key = RandomBytes(16), iv = RandomBytes(16), plain = RandomBytes(c.plainLen);
  plain.back() = 0x5A;  // zero padding cannot restore trailing zeros
  for (int32_t kid : {XCORE_KID_SM4_CBC, XCORE_KID_SM4_ECB}) {
    int32_t n = 0;
    Bytes cipher = Crypt(kid, key, iv, c.padding, plain, true, &n);
    ASSERT_EQ(c.encrypted, n) << kid;
    // An expected error leaves no ciphertext, so there is nothing to decrypt.
    if (n < 0) continue;
    EXPECT_EQ(plain, Crypt(kid, key, iv, c.padding, cipher, false, &n)) << kid;
  }
}

// PKCS#7 always adds at least one byte, so 32 grows to 48, while zero padding leaves 32 alone and
// only fills up 1 to 16 and 20 to 32. Without padding 20 is refused, and mode 7 stands for any
// unknown mode.
INSTANTIATE_TEST_SUITE_P(Modes, SymcPadding,
                         testing::Values(PaddingCase{XOPL_SYMC_PAD_PKCS7, 20, 32},
                                         PaddingCase{XOPL_SYMC_PAD_PKCS7, 32, 48},
                                         PaddingCase{XOPL_SYMC_PAD_ZERO, 20, 32},
                                         PaddingCase{XOPL_SYMC_PAD_ZERO, 32, 32},
                                         PaddingCase{XOPL_SYMC_PAD_ZERO, 1, 16},
                                         PaddingCase{XOPL_SYMC_PAD_NONE, 32, 32},
                                         PaddingCase{XOPL_SYMC_PAD_NONE, 20, XOPL_ERR_SYMC_PARTIAL},
                                         PaddingCase{7, 32, XOPL_ERR_SYMC_PADDING}));

TEST(SymcZeroPadding, EncryptionAppendsZerosAndDecryptionKeepsFirstByte) {
  Bytes key = RandomBytes(16), iv = RandomBytes(16);
  Bytes plain = {0x41, 0x42, 0x43};
  int32_t n = 0;
  Bytes cipher = Crypt(XCORE_KID_SM4_CBC, key, iv, XOPL_SYMC_PAD_ZERO, plain, true, &n);
  Bytes padded = plain;
  padded.resize(16, 0);
  // Three bytes plus 13 zeros, encrypted without padding under the same key and IV, must give the
  // same block as zero padding.
  Bytes noPad = Crypt(XCORE_KID_SM4_CBC, key, iv, XOPL_SYMC_PAD_NONE, padded, true, &n);
  EXPECT_EQ(noPad, cipher);

  // An all-zero last block still yields its first byte.
  Bytes zeros(32, 0);
  cipher = Crypt(XCORE_KID_SM4_CBC, key, iv, XOPL_SYMC_PAD_ZERO, zeros, true, &n);
  // 32 zeros come back as 17: the first block is handed out whole, and the held last block shrinks
  // from 16 bytes to 1.
  EXPECT_EQ(Bytes(17, 0), Crypt(XCORE_KID_SM4_CBC, key, iv, XOPL_SYMC_PAD_ZERO, cipher, false, &n));
  // Not whole blocks.
  cipher.pop_back();
  // 31 bytes leave a remainder of 15, which the final step refuses.
  Crypt(XCORE_KID_SM4_CBC, key, iv, XOPL_SYMC_PAD_ZERO, cipher, false, &n);
  EXPECT_EQ(XOPL_ERR_SYMC_PARTIAL, n);
}

// Feeding the input in pieces gives the same bytes as one call, in each mode.
TEST(SymcStreaming, PiecesEqualOneCall) {
  Bytes key = RandomBytes(16), iv = RandomBytes(16), plain = RandomBytes(100);
  // A last byte other than zero keeps decryption from stripping plaintext along with the zero
  // padding.
  plain.back() = 1;
  for (int32_t padding : {XOPL_SYMC_PAD_PKCS7, XOPL_SYMC_PAD_ZERO}) {
    for (int encrypt : {1, 0}) {
      int32_t n = 0;
      // For decryption the input is the 112-byte ciphertext of the 100-byte plaintext, made with
      // the same padding.
      Bytes in = encrypt ? plain : Crypt(XCORE_KID_SM4_CBC, key, iv, padding, plain, true, &n);
      Bytes whole = Crypt(XCORE_KID_SM4_CBC, key, iv, padding, in, encrypt != 0, &n);

      xopl_symc* ctx = xopl_symc_new(XCORE_KID_SM4_CBC, key.data(), iv.data(), encrypt);
      ASSERT_NE(nullptr, ctx);
      ASSERT_EQ(0, xopl_symc_setPadding(ctx, padding));
      // One spare block is enough: update asks for at most the input not yet handed out, and final
      // adds no more than one block.
      Bytes out(in.size() + 16);
      size_t done = 0, written = 0;
      // The pieces leave a block open, complete it exactly, pass one whole block and cross a
      // boundary. Together they make 116 bytes, enough for the longest input of 112, and the last
      // piece is cut to what remains.
      for (size_t piece : {1u, 15u, 16u, 17u, 3u, 64u}) {
        piece = std::min(piece, in.size() - done);
        if (piece == 0) break;
        int32_t r =
            xopl_symc_update(ctx, static_cast<int32_t>(out.size() - written), out.data() + written,
                             static_cast<int32_t>(piece), in.data() + done);
        ASSERT_GE(r, 0);
        done += piece;
        written += static_cast<size_t>(r);
      }
      int32_t r =
          xopl_symc_final(ctx, static_cast<int32_t>(out.size() - written), out.data() + written);
      ASSERT_GE(r, 0);
      out.resize(written + static_cast<size_t>(r));
      EXPECT_EQ(whole, out) << padding << " " << encrypt;
      xopl_symc_free(ctx);
    }
  }
}

TEST(SymcErrors, UnknownKidLogsAndHasNoContext) {
  wydtest::ReportCapture log;
  Bytes key(16, 1), in(16, 2), out(32);
  // The general SM4 id 311 has no row of its own; only the ids that also name a mode do.
  EXPECT_EQ(nullptr, xopl_symc_new(XCORE_KID_SM4, key.data(), nullptr, 1));
  EXPECT_TRUE(log.Contains("xopl_symc_alg_kid2Cipher unkown kid 311 error -152302"));
  // The one-shot call reports that no context could be made, not the more specific -152302, which
  // appears only in the log.
  EXPECT_EQ(XOPL_ERR_SYMC_NOCTX, xopl_symc_encrypt(key.data(), XCORE_KID_SM4, nullptr, 0, in.data(),
                                                   16, out.data(), 32));
}

TEST(SymcErrors, Arguments) {
  wydtest::ReportCapture log;
  Bytes key(16, 1), in(16, 2), out(32);
  EXPECT_EQ(nullptr, xopl_symc_new(XCORE_KID_SM4_ECB, nullptr, nullptr, 1));
  EXPECT_TRUE(log.Contains("xopl_symc_new arg key is NULL"));
  // -10002 is the code for a bad argument, and -10003 below the one for too little room.
  EXPECT_EQ(-10002, xopl_symc_setPadding(nullptr, 0));
  EXPECT_EQ(-10002, xopl_symc_xxcrypt(key.data(), XCORE_KID_SM4_ECB, nullptr, 0, in.data(), 0,
                                      out.data(), 32, 1));
  EXPECT_TRUE(log.Contains("xopl_symc_xxcrypt arg nin is <= 0"));

  xopl_symc* ctx = xopl_symc_new(XCORE_KID_SM4_ECB, key.data(), nullptr, 1);
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(-10002, xopl_symc_update(ctx, 32, out.data(), 16, nullptr));
  EXPECT_EQ(-10002, xopl_symc_update(ctx, 0, out.data(), 16, in.data()));
  EXPECT_TRUE(log.Contains("xopl_symc_update arg nmaxout is <= 0"));
  EXPECT_EQ(-10002, xopl_symc_final(ctx, -1, out.data()));
  EXPECT_TRUE(log.Contains("xopl_symc_final arg nmaxout is < 0"));
  // Room below what the cipher may write is refused before anything is written.
  EXPECT_EQ(-10003, xopl_symc_update(ctx, 15, out.data(), 16, in.data()));
  // The refused call left the counters alone, so exactly 16 bytes of room suffice now. Had its
  // input been counted, 32 would be asked for.
  EXPECT_EQ(16, xopl_symc_update(ctx, 16, out.data(), 16, in.data()));
  // The input was one whole block, so PKCS#7 adds a full block of 16 bytes, one more than the room
  // given.
  EXPECT_EQ(-10003, xopl_symc_final(ctx, 15, out.data()));  // the PKCS#7 block
  xopl_symc_free(ctx);
}

}  // namespace
