/*
 * Tests RSA verification directly and the choice of verifier by key type. Shared test keys sign
 * ordinary messages, hand-built payloads and whole raw blocks, and each test then checks the exact
 * return code and, where one is passed, often the kid afterwards. Acceptance is tried over every
 * digest in kDigests; the refusal tests mostly start from SHA-256 and change one property of the
 * block, so that a failure points to that property.
 */
#include "xopl/verify.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tests/support/der_fixtures.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xcore/log.h"
#include "xopl/x509cert.h"

namespace {

using wydtest::Bytes;

using wydtest::KeyKind;

// Takes both lengths from the vectors. Checks that need a zero length or a null signature call the
// verifier itself.
int32_t VerifyData(EVP_PKEY* key, int32_t* kid, const std::vector<uint8_t>& data,
                   const std::vector<uint8_t>& sig) {
  return xopl_rsa_verify_byData(key, kid, data.data(), static_cast<int32_t>(data.size()),
                                sig.data(), static_cast<int32_t>(sig.size()));
}

int32_t VerifyDigest(EVP_PKEY* key, int32_t* kid, const std::vector<uint8_t>& digest,
                     const std::vector<uint8_t>& sig) {
  return xopl_rsa_verify_byDigest(key, kid, digest.data(), static_cast<int32_t>(digest.size()),
                                  sig.data(), static_cast<int32_t>(sig.size()));
}

struct DigestCase {
  int32_t kid;
  const EVP_MD* (*md)();
};
// The ids do not follow digest size: 105 is SHA-384 and 104 is SHA-512. The tests use c.kid both
// as the input and as the value expected back.
const DigestCase kDigests[] = {
    {101, EVP_md5}, {102, EVP_sha1}, {103, EVP_sha256}, {105, EVP_sha384}, {104, EVP_sha512},
};

// Signatures here carry a DigestInfo, so the digest is known from the block: no kid, a kid of 0
// and the right kid must all pass, and only a wrong positive kid is a mismatch.
TEST(RsaVerify, DigestInfoSignaturesWithAndWithoutKid) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("pay 100 to bob");
  for (const auto& c : kDigests) {
    auto sig = wydtest::RsaSign(key, c.md(), data);
    EXPECT_EQ(VerifyData(key, nullptr, data, sig), 0) << c.kid;
    int32_t kid = 0;  // given but not chosen: reported back
    EXPECT_EQ(VerifyData(key, &kid, data, sig), 0) << c.kid;
    EXPECT_EQ(kid, c.kid);
    kid = c.kid;
    EXPECT_EQ(VerifyData(key, &kid, data, sig), 0) << c.kid;
    // Picks a known digest that is never the one signed: 103 for the SHA-1 case, 102 for the
    // others. The signature itself is good, so the mismatch code can only come from the kid.
    kid = c.kid == 102 ? 103 : 102;
    EXPECT_EQ(VerifyData(key, &kid, data, sig), XOPL_ERR_DIGEST_MISMATCH) << c.kid;

    // Same length, one digit changed. The DigestInfo is still well formed and no kid is given, so
    // the failure is in comparing digests and the code is XOPL_ERR_RSA_VERIFY, not the mismatch.
    auto other = Bytes("pay 900 to bob");
    EXPECT_EQ(VerifyData(key, nullptr, other, sig), XOPL_ERR_RSA_VERIFY) << c.kid;

    auto digest = wydtest::Digest(c.md(), data);
    EXPECT_EQ(VerifyDigest(key, nullptr, digest, sig), 0) << c.kid;
    kid = c.kid;
    EXPECT_EQ(VerifyDigest(key, &kid, digest, sig), 0) << c.kid;
    // Flipping one bit keeps the length valid, so only the comparison of contents can refuse it.
    digest[0] ^= 1;
    EXPECT_EQ(VerifyDigest(key, nullptr, digest, sig), XOPL_ERR_RSA_VERIFY) << c.kid;
  }
}

TEST(RsaVerify, BareDigestWithoutDigestInfo) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("bare");
  // The payload is the 32 digest bytes alone. Nothing in the block names the algorithm, so the
  // result depends on the kid the caller gives.
  auto sha256 = wydtest::RsaSignBare(key, wydtest::Digest(EVP_sha256(), data));
  int32_t kid = 103;
  EXPECT_EQ(VerifyData(key, &kid, data, sha256), 0);
  EXPECT_EQ(kid, 103);
  EXPECT_EQ(VerifyData(key, nullptr, data, sha256), XOPL_ERR_RSA_VERIFY);  // SHA-1 is assumed
  // 110 is outside 101 to 105, the ids accepted for a bare digest of data, so this is an error of
  // the kid and not a failed signature.
  kid = 110;
  EXPECT_EQ(VerifyData(key, &kid, data, sha256), -150050);

  auto sha1 = wydtest::RsaSignBare(key, wydtest::Digest(EVP_sha1(), data));
  EXPECT_EQ(VerifyData(key, nullptr, data, sha1), 0);

  // MD5 and SHA-1 together, as TLS-style signatures carry them: by digest only.
  auto md5sha1 = wydtest::Digest(EVP_md5(), data);
  auto sha1Part = wydtest::Digest(EVP_sha1(), data);
  md5sha1.insert(md5sha1.end(), sha1Part.begin(), sha1Part.end());
  auto sig = wydtest::RsaSignBare(key, md5sha1);
  // 108 goes with the joined digest of 16 + 20 = 36 bytes. The SHA-1 part alone has 20, so the
  // second call below gives the mismatch code.
  kid = 108;
  EXPECT_EQ(VerifyDigest(key, &kid, md5sha1, sig), 0);
  EXPECT_EQ(VerifyDigest(key, &kid, sha1Part, sig), XOPL_ERR_DIGEST_MISMATCH);

  // Over a given digest, a bare block passes only with a digest's length.
  for (size_t len : {16, 20, 32, 36, 48, 64, 100}) {
    // The filler is no real hash, which does not matter: a given digest is compared and not
    // recomputed. The 100-byte value is signed and passed in the same way as the others, so its
    // length alone makes it fail.
    std::vector<uint8_t> given(len, 0x5A);
    EXPECT_EQ(VerifyDigest(key, nullptr, given, wydtest::RsaSignBare(key, given)),
              len == 100 ? XOPL_ERR_RSA_VERIFY : 0)
        << len;
  }
}

// Joins the parts in order, so that the DER below can be written piece by piece with one piece
// changed.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// DER of a DigestInfo written by OpenSSL: md's OID with NULL parameters or
// none, then the digest.
std::vector<uint8_t> OpenSslDigestInfo(const EVP_MD* md, const std::vector<uint8_t>& digest,
                                       bool nullParams) {
  X509_SIG* info = X509_SIG_new();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* octets = nullptr;
  // alg and octets point into info and are freed with it, so neither may be freed here.
  X509_SIG_getm(info, &alg, &octets);
  // V_ASN1_UNDEF leaves the parameters field out altogether, while V_ASN1_NULL writes an explicit
  // NULL.
  X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), nullParams ? V_ASN1_NULL : V_ASN1_UNDEF,
                  nullptr);
  ASN1_OCTET_STRING_set(octets, digest.data(), static_cast<int>(digest.size()));
  // A null pointer makes i2d allocate the buffer, which must be released with OPENSSL_free once
  // copied. A failed encoding gives an empty vector.
  unsigned char* der = nullptr;
  int len = i2d_X509_SIG(info, &der);
  X509_SIG_free(info);
  std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

// The DigestInfo is built here and signed as a plain payload, because the form without parameters
// has to be chosen by the test.
TEST(RsaVerify, DigestInfoWithNullOrWithoutParameters) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("parameters");
  for (const auto& c : kDigests) {
    auto digest = wydtest::Digest(c.md(), data);
    for (bool nullParams : {true, false}) {
      SCOPED_TRACE(std::to_string(c.kid) + (nullParams ? " NULL" : " no parameters"));
      auto sig = wydtest::RsaSignBare(key, OpenSslDigestInfo(c.md(), digest, nullParams));
      // MD5 takes NULL parameters only.
      int32_t expected = nullParams || c.kid != 101 ? 0 : XOPL_ERR_RSA_VERIFY;
      int32_t kid = 0;
      EXPECT_EQ(VerifyData(key, &kid, data, sig), expected);
      // A refused signature must leave kid at 0; it is set only on success.
      EXPECT_EQ(kid, expected == 0 ? c.kid : 0);
      kid = c.kid;
      EXPECT_EQ(VerifyData(key, &kid, data, sig), expected);
      EXPECT_EQ(VerifyDigest(key, nullptr, digest, sig), expected);
    }
  }
}

// Blocks that a DER parser reads as a SHA-256 DigestInfo (or nearly), in
// forms no signer writes: none verifies, whatever the kid.
TEST(RsaVerify, OnlyTheDerDigestInfoVerifies) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("only DER");
  const auto d = wydtest::Digest(EVP_sha256(), data);
  const std::vector<uint8_t> oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01};
  // The length 0x0d is 13: the 11 bytes of oid and 2 of NULL. With its own header alg takes 15
  // bytes and octets takes 34, which makes the usual outer length 49, or 0x31.
  const std::vector<uint8_t> alg = Cat({{0x30, 0x0d}, oid, {0x05, 0x00}});
  const std::vector<uint8_t> octets = Cat({{0x04, 0x20}, d});
  // Apart from the shortened digest and the SHA-224 entry, each payload holds the full, correct
  // digest of the data, so a lenient parser could accept it. Lengths are adjusted to the changed
  // contents: the constructed digest adds 2 bytes, so its outer length is 0x33 and not 0x31.
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"long-form length", Cat({{0x30, 0x81, 0x31}, alg, octets})},
      {"length with a leading zero", Cat({{0x30, 0x82, 0x00, 0x31}, alg, octets})},
      {"indefinite length", Cat({{0x30, 0x80}, alg, octets, {0x00, 0x00}})},
      {"NULL with content", Cat({{0x30, 0x33, 0x30, 0x0f}, oid, {0x05, 0x02, 0x00, 0x00}, octets})},
      {"parameters of another type", Cat({{0x30, 0x31, 0x30, 0x0d}, oid, {0x04, 0x00}, octets})},
      {"free bytes in the parameters",
       Cat({{0x30, 0x41, 0x30, 0x1d}, oid, {0x04, 0x10}, std::vector<uint8_t>(16, 0xA5), octets})},
      {"constructed digest", Cat({{0x30, 0x33}, alg, {0x24, 0x22}, octets})},
      {"digest one byte short", Cat({{0x30, 0x30}, alg, {0x04, 0x1f}, {d.begin(), d.end() - 1}})},
      {"bytes after the DigestInfo", Cat({{0x30, 0x31}, alg, octets, {0x00}})},
      {"SHA-224, a digest not known here",
       OpenSslDigestInfo(EVP_sha224(), wydtest::Digest(EVP_sha224(), data), true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = wydtest::RsaSignBare(key, c.payload);
    // 103 names the right digest, so a refusal is not due to the kid. The second call, with 0,
    // also shows that a refused block reports no digest back.
    int32_t kid = 103;
    EXPECT_EQ(VerifyData(key, &kid, data, sig), XOPL_ERR_RSA_VERIFY);
    kid = 0;
    EXPECT_EQ(VerifyData(key, &kid, data, sig), XOPL_ERR_RSA_VERIFY);
    EXPECT_EQ(kid, 0);
    EXPECT_EQ(VerifyDigest(key, nullptr, d, sig), XOPL_ERR_RSA_VERIFY);
  }
}

// A block of another type than 01 is recovered by the unpadded retry only to
// be refused, even when it holds the right DigestInfo or digest.
TEST(RsaVerify, BlocksOfAnotherTypeNeverVerify) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("type 02");
  const auto d = wydtest::Digest(EVP_sha256(), data);
  // The modulus length in bytes, 256 for this key; a raw block must fill it exactly.
  const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
  // PKCS#1 encryption padding: 00 02, non-zero filler, 00, then the payload.
  auto type2 = [&](const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> block = {0x00, 0x02};
    // The three fixed bytes and the payload leave the rest to filler: for a bare 32-byte digest,
    // 256 - 3 - 32 = 221 bytes. The filler must not contain zero, since the first zero ends it.
    block.insert(block.end(), k - 3 - payload.size(), 0xA5);
    block.push_back(0x00);
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
  };
  const auto info = type2(OpenSslDigestInfo(EVP_sha256(), d, true));
  const auto bare = type2(d);
  // Must exist before the first verification: the check after the loop uses it to show that the
  // unpadded retry was reached, and that the blocks were not simply turned away earlier.
  wydtest::ReportCapture log;
  for (const auto* block : {&info, &bare}) {
    // Signed as a whole block with no padding added. The leading 00 keeps its value below the
    // modulus.
    auto sig = wydtest::RsaSignRaw(key, *block);
    int32_t kid = 103;
    EXPECT_EQ(VerifyData(key, &kid, data, sig), XOPL_ERR_RSA_VERIFY);
    EXPECT_EQ(VerifyData(key, nullptr, data, sig), XOPL_ERR_RSA_VERIFY);
    EXPECT_EQ(VerifyDigest(key, nullptr, d, sig), XOPL_ERR_RSA_VERIFY);
    // Nor does the whole unpadded block pass for a given digest.
    EXPECT_EQ(VerifyDigest(key, nullptr, *block, sig), XOPL_ERR_RSA_VERIFY);
  }
  EXPECT_TRUE(log.Contains("openssl error [67567722] , try rsa decrypt with nopadding"));
}

TEST(RsaVerify, MalformedSignatures) {
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("malformed");
  auto sig = wydtest::RsaSign(key, EVP_sha256(), data);
  // 255 bytes against a modulus of 256, so the length check answers with its own code.
  auto shortSig = std::vector<uint8_t>(sig.begin(), sig.end() - 1);
  auto flipped = sig;
  // Changes a byte well past the start, so the length is unchanged and the value in practice stays
  // below the modulus: decryption works but yields garbage.
  flipped[100] ^= 0x10;
  std::vector<uint8_t> tooLarge(sig.size(), 0xFF);  // above the modulus

  struct Case {
    const char* name;
    std::vector<uint8_t> sig;
    int32_t expected;
  } cases[] = {
      {"one byte short", shortSig, XOPL_ERR_RSA_SIGLEN},
      // Garbage decrypts to a block of another type; the unpadded retry then
      // gives a block that is no digest of the data.
      {"flipped bit", flipped, XOPL_ERR_RSA_VERIFY},
      {"above the modulus", tooLarge, XOPL_ERR_RSA_DECRYPT},
  };
  {
    // The inner scope ends the capture before the argument checks that follow.
    wydtest::ReportCapture reports;
    for (const auto& c : cases)
      EXPECT_EQ(VerifyData(key, nullptr, data, c.sig), c.expected) << c.name;
    EXPECT_TRUE(reports.Contains("openssl error [67567722] , try rsa decrypt with nopadding"));
  }

  // Called directly, the RSA verifier refuses an SM2 key with -150007; the dispatcher's code for a
  // type it does not handle is -150052.
  auto sm2 = wydtest::SharedKey(KeyKind::kSm2);
  EXPECT_EQ(VerifyData(sm2.get(), nullptr, data, sig), -150007);
  EXPECT_EQ(VerifyData(nullptr, nullptr, data, sig), -10002);
  EXPECT_EQ(xopl_rsa_verify_byData(key, nullptr, data.data(), 0, sig.data(), 256), -10002);
  EXPECT_EQ(xopl_rsa_verify_byData(key, nullptr, data.data(), 3, nullptr, 256), -10002);
  // 103 calls for 32 bytes and a SHA-1 digest has 20, so the mismatch is reported although the
  // signature is genuine.
  int32_t kid = 103;
  EXPECT_EQ(VerifyDigest(key, &kid, wydtest::Digest(EVP_sha1(), data), sig),
            XOPL_ERR_DIGEST_MISMATCH);
}

TEST(RsaVerify, TrailingBytesAfterTheDigestInfoDoNotVerify) {
  // A block holding a valid DigestInfo followed by extra bytes must not pass.
  EVP_PKEY* key = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto data = Bytes("trailing");
  auto digest = wydtest::Digest(EVP_sha256(), data);
  // These 19 bytes come before the digest. The outer length 0x31 is 49: the 17 header bytes after
  // it and 32 of digest. It is not raised when 00 is appended, so that byte lies outside the
  // structure. The first check passes without it, which shows the header is right.
  std::vector<uint8_t> info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  info.insert(info.end(), digest.begin(), digest.end());
  EXPECT_EQ(VerifyData(key, nullptr, data, wydtest::RsaSignBare(key, info)), 0);
  info.push_back(0x00);
  EXPECT_EQ(VerifyData(key, nullptr, data, wydtest::RsaSignBare(key, info)), XOPL_ERR_RSA_VERIFY);
}

TEST(PkeyVerify, DispatchByKeyType) {
  auto data = Bytes("dispatch");
  EVP_PKEY* rsa = wydtest::SharedKey(KeyKind::kRsa2048).get();
  auto rsaSig = wydtest::RsaSign(rsa, EVP_sha256(), data);
  EXPECT_EQ(
      xopl_pkey_verify_byData(rsa, nullptr, nullptr, data.data(), static_cast<int32_t>(data.size()),
                              rsaSig.data(), static_cast<int32_t>(rsaSig.size())),
      0);
  auto digest = wydtest::Digest(EVP_sha256(), data);
  EXPECT_EQ(xopl_pkey_verify_byDigest(rsa, digest.data(), 32, rsaSig.data(),
                                      static_cast<int32_t>(rsaSig.size())),
            0);

  EVP_PKEY* sm2 = wydtest::SharedKey(KeyKind::kSm2).get();
  // Signed with an explicit identity and verified with a null id, so the check passes only if this
  // identity is the default one.
  auto sm2Sig = wydtest::Sm2SignDer(sm2, "1234567812345678", data);
  EXPECT_EQ(
      xopl_pkey_verify_byData(sm2, nullptr, nullptr, data.data(), static_cast<int32_t>(data.size()),
                              sm2Sig.data(), static_cast<int32_t>(sm2Sig.size())),
      0);
  // For SM2 the digest is not a plain hash of the data: it also covers the signer's identity and
  // public key. It must therefore be computed with the same key and the same default identity.
  uint8_t e[32];
  ASSERT_EQ(
      xopl_sm2_digest_withZ(nullptr, data.data(), e, sm2, 0, static_cast<int32_t>(data.size())),
      32);
  EXPECT_EQ(
      xopl_pkey_verify_byDigest(sm2, e, 32, sm2Sig.data(), static_cast<int32_t>(sm2Sig.size())), 0);

  // Neither RSA nor EC, so both entry points take their default branch and the RSA signature
  // passed along is never examined. Unlike the shared keys, this one belongs to the test and is
  // freed below.
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  EXPECT_EQ(xopl_pkey_verify_byData(ed, nullptr, nullptr, data.data(), 3, rsaSig.data(), 64),
            -150052);
  EXPECT_EQ(xopl_pkey_verify_byDigest(ed, digest.data(), 32, rsaSig.data(), 64), -150052);
  EVP_PKEY_free(ed);
  EXPECT_EQ(xopl_pkey_verify_byDigest(nullptr, digest.data(), 32, rsaSig.data(), 64), -10002);
  EXPECT_STREQ(xopl_engine.name, "standard engine");
}

}  // namespace
