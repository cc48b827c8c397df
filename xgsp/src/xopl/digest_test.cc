/*
 * Checks the digest facade against OpenSSL's own digests and fixed values, first in one shot, then
 * in pieces, then with the SM3 method used directly through EVP. The refusal tests pin which code
 * each bad argument gives, as the one-shot and streaming calls differ in places. The last tests
 * cover the OID lookup and the error reporter, which works on OpenSSL's per-thread queue and so
 * needs that queue cleared first.
 */
#include "xopl/digest.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "sm/sm3.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xopl/def.h"
#include "xopl/owners.h"

namespace {

using wydtest::Bytes;
using wydtest::Hex;

// Runs the one-shot call and trims the result to the digest. The buffer is 64 bytes, the length of
// SHA-512, the longest digest in the table, so outSize must not go above that. On failure the
// vector is empty and the code is in *ret.
std::vector<uint8_t> Compute(int32_t kid, const std::vector<uint8_t>& in, int32_t outSize,
                             int32_t* ret) {
  std::vector<uint8_t> out(64);
  *ret =
      xopl_evp_digest_compute(kid, in.data(), static_cast<int32_t>(in.size()), out.data(), outSize);
  out.resize(*ret > 0 ? static_cast<size_t>(*ret) : 0);
  return out;
}

TEST(DigestFacade, EveryKidMatchesOpenssl) {
  // Kids do not follow digest size: 104 is SHA-512 and 105 is SHA-384. For 110, EVP_sm3 only
  // supplies the expected bytes and size, while 2000 is the private type of our own method.
  struct Case {
    int32_t kid;
    const EVP_MD* md;
    int nid;
  } cases[] = {
      {101, EVP_md5(), 4},      {102, EVP_sha1(), 64},    {103, EVP_sha256(), 672},
      {104, EVP_sha512(), 674}, {105, EVP_sha384(), 673}, {110, EVP_sm3(), 2000},
  };
  auto msg = Bytes("abc");
  for (const auto& c : cases) {
    int32_t ret = 0;
    auto ours = Compute(c.kid, msg, 64, &ret);
    EXPECT_EQ(ours, wydtest::Digest(c.md, msg)) << c.kid;
    EXPECT_EQ(ret, EVP_MD_get_size(c.md)) << c.kid;
    EXPECT_EQ(xopl_evp_digest_alg_kid2size(c.kid), EVP_MD_get_size(c.md)) << c.kid;
    EXPECT_EQ(xopl_evp_digest_alg_kid2nid(c.kid), c.nid) << c.kid;
  }
  int32_t ret = 0;
  // This is the SM3 standard's sample digest of "abc", so the check does not rest on OpenSSL's SM3
  // alone.
  EXPECT_EQ(Hex(Compute(110, msg, 32, &ret)),
            "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

TEST(DigestFacade, Kid110ReachesOurSm3Method) {
  const EVP_MD* md = xopl_evp_digest_alg_kid2EvpMd(110);
  ASSERT_NE(md, nullptr);
  // Comparing pointers works because the method is built once and the same record is returned from
  // then on.
  EXPECT_EQ(md, xopl_evp_sm3());
  EXPECT_EQ(EVP_MD_get_type(md), 2000);
  EXPECT_EQ(EVP_MD_get_size(md), 32);
  EXPECT_EQ(EVP_MD_get_block_size(md), 64);
  EXPECT_EQ(xopl_evp_digest_alg_kid2EvpMd(103), EVP_sha256());
}

TEST(DigestFacade, ComputeRefusals) {
  // The checks run in a fixed order: null pointers, then lengths, then the kid, then the output
  // size. Each row breaks one rule, so its code shows which check stopped it. In the first row
  // SHA-256 needs 32 bytes and is offered 31.
  struct Case {
    int32_t kid;
    int32_t inLen;
    int32_t outSize;
    bool nullIn;
    int32_t expected;
  } cases[] = {
      {103, 3, 31, false, XOPL_ERR_DIGEST_SIZE},  // output below the digest length
      {108, 3, 64, false, XOPL_ERR_DIGEST_KID},   // MD5+SHA-1 has no digest method
      {999, 3, 64, false, XOPL_ERR_DIGEST_KID},
      {103, 0, 64, false, -10003},
      {103, 3, 0, false, -10003},
      {103, 3, 64, true, -10002},
  };
  uint8_t in[3] = {'a', 'b', 'c'};
  uint8_t out[64];
  for (const auto& c : cases) {
    EXPECT_EQ(xopl_evp_digest_compute(c.kid, c.nullIn ? nullptr : in, c.inLen, out, c.outSize),
              c.expected)
        << c.kid << " " << c.inLen << " " << c.outSize;
  }
  EXPECT_EQ(xopl_evp_digest_compute(103, in, 3, nullptr, 64), -10002);
}

TEST(DigestFacade, UnknownKids) {
  // Some of these are valid kids elsewhere: the OID table yields 111 and 201, but neither has a
  // row in the digest table.
  for (int32_t kid : {0, 100, 106, 108, 111, 201}) {
    EXPECT_EQ(xopl_evp_digest_alg_kid2nid(kid), XOPL_ERR_DIGEST_KID) << kid;
    EXPECT_EQ(xopl_evp_digest_alg_kid2size(kid), XOPL_ERR_DIGEST_KID) << kid;
    EXPECT_EQ(xopl_evp_digest_alg_kid2EvpMd(kid), nullptr) << kid;
    EXPECT_EQ(xopl_evp_digest_new(kid), nullptr) << kid;
  }
}

TEST(DigestFacade, StreamingInPiecesEqualsOneShot) {
  std::vector<uint8_t> msg(1000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  for (int32_t kid : {101, 103, 110}) {
    xopl_evp_digest_ctx* ctx = xopl_evp_digest_new(kid);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(xopl_evp_digest_init(ctx), 0);
    // Steps of 77 split 1000 bytes into twelve full pieces and a last one of 76. As 77 is not a
    // multiple of the 64-byte block these three digests use, the pieces end at shifting places
    // inside a block and exercise the buffering between updates.
    for (size_t pos = 0; pos < msg.size(); pos += 77) {
      int32_t n = static_cast<int32_t>(std::min<size_t>(77, msg.size() - pos));
      ASSERT_EQ(xopl_evp_digest_update(ctx, msg.data() + pos, n), 0);
    }
    std::vector<uint8_t> out(64);
    int32_t len = xopl_evp_digest_final(ctx, out.data(), 64);
    out.resize(static_cast<size_t>(len));
    int32_t ret = 0;
    EXPECT_EQ(out, Compute(kid, msg, 64, &ret)) << kid;
    // The context can be started again for a new message.
    ASSERT_EQ(xopl_evp_digest_init(ctx), 0);
    ASSERT_EQ(xopl_evp_digest_update(ctx, msg.data(), 3), 0);
    ASSERT_EQ(xopl_evp_digest_final(ctx, out.data(), 64), ret);
    EXPECT_EQ(out, Compute(kid, std::vector<uint8_t>(msg.begin(), msg.begin() + 3), 64, &ret));
    xopl_evp_digest_free(ctx);
  }
}

TEST(DigestFacade, StreamingArgumentChecks) {
  xopl_evp_digest_ctx* ctx = xopl_evp_digest_new(110);
  ASSERT_NE(ctx, nullptr);
  uint8_t buf[32] = {};
  EXPECT_EQ(xopl_evp_digest_init(nullptr), -10002);
  ASSERT_EQ(xopl_evp_digest_init(ctx), 0);
  EXPECT_EQ(xopl_evp_digest_update(nullptr, buf, 1), -10002);
  EXPECT_EQ(xopl_evp_digest_update(ctx, nullptr, 1), -10002);
  // A zero length is -10002 here, but -10003 from the one-shot call.
  EXPECT_EQ(xopl_evp_digest_update(ctx, buf, 0), -10002);
  EXPECT_EQ(xopl_evp_digest_final(nullptr, buf, 32), -10002);
  EXPECT_EQ(xopl_evp_digest_final(ctx, nullptr, 32), -10002);
  EXPECT_EQ(xopl_evp_digest_final(ctx, buf, 0), -10002);
  // Too small for the digest: refused instead of written past the end.
  EXPECT_EQ(xopl_evp_digest_final(ctx, buf, 31), -10003);
  // The refused calls returned before reaching OpenSSL, so the context is still started. No data
  // was ever fed, so this yields the digest of an empty message.
  EXPECT_EQ(xopl_evp_digest_final(ctx, buf, 32), 32);
  xopl_evp_digest_free(ctx);
  xopl_evp_digest_free(nullptr);
}

TEST(DigestFacade, Sm3MethodWorksThroughThePlainEvpInterface) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), xopl_evp_sm3(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "abc", 3), 1);
  // A zero-length update must succeed and leave the state as it was. The facade would refuse it,
  // so this is reached only through EVP itself.
  ASSERT_EQ(EVP_DigestUpdate(ctx.get(), "", 0), 1);
  uint8_t out[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), out, &len), 1);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(Hex({out, out + 32}),
            "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
}

TEST(AlgorithmIds, OidToKid) {
  // Three rows begin with "1.2.156.10197.1.301"; the plain SM2 row wins because it stands first.
  // Near the end, "1.2.840.113549.1.1.11" is longer than the RSA row it resembles and so matches
  // nothing, and "1.2.3" begins no row.
  struct Case {
    const char* oid;
    int32_t kid;
  } cases[] = {
      {"1.2.840.113549.2.5", 101},
      {"1.3.14.3.2.26", 102},
      {"2.16.840.1.101.3.4.2.1", 103},
      {"2.16.840.1.101.3.4.2.2", 105},
      {"2.16.840.1.101.3.4.2.3", 104},
      {"1.2.156.10197.1.401", 110},
      {"1.2.156.10197.1.401.1", 111},
      {"1.2.840.113549.1.1.1", 201},
      {"1.2.840.113549.1.1.5", 202},
      {"1.2.156.10197.1.301", 210},
      {"1.2.156.10197.1.301.1", 211},
      {"1.2.156.10197.1.301.3", 212},
      {"1.2.156.10197.1.501", 610},
      {"1.2.156.10197.1.104", 311},
      {"1.2.156.10197.1.104.1", 312},
      {"1.2.156.10197.1.104.2", 313},
      {"1.2.840.113549.3.4", 620},
      {"1.2.840.113549.3.7", 323},
      {"1.3.14.3.2.17", 322},
      {"2.16.840.1.101.3.4.1.41", 332},
      {"2.16.840.1.101.3.4.1.42", 333},
      // A prefix of a row takes the first row it begins.
      {"1.2.156.10197.1.30", 210},
      {"1.2.156.10197.1.40", 110},
      {"1.2.840.113549.1.1.11", XOPL_ERR_UNKNOWN_OID},
      {"1.2.3", XOPL_ERR_UNKNOWN_OID},
      {"", XOPL_ERR_UNKNOWN_OID},
  };
  for (const auto& c : cases) EXPECT_EQ(xopl_def_oid2kid(c.oid), c.kid) << c.oid;
  EXPECT_EQ(xopl_def_oid2kid(nullptr), XOPL_ERR_UNKNOWN_OID);
}

TEST(AlgorithmIds, PrintErrorTakesTheOldestError) {
  // Errors left by earlier tests on this thread would otherwise be reported first and break the
  // check for an empty queue.
  ERR_clear_error();
  EXPECT_EQ(xopl_def_printError(), 0);
  // The two errors come from different libraries, so the checks below can tell which one was
  // taken.
  ERR_raise(ERR_LIB_RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  int32_t code = xopl_def_printError();
  // OpenSSL 3 packs a library error's parts below bit 31, so the trip through int32_t and back
  // keeps both library and reason.
  EXPECT_EQ(ERR_GET_LIB(static_cast<unsigned long>(code)), ERR_LIB_RSA);
  EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(code)), RSA_R_BLOCK_TYPE_IS_NOT_01);
  // Peeking does not remove the entry; finding the EVP error here shows that the reporter took
  // just one.
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), ERR_LIB_EVP);
  ERR_clear_error();
}

}  // namespace
