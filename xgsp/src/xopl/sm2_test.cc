/*
 * Checks the SM2 module against signatures made by the test support code, so hashing and
 * verification are compared with a separate signer. The fixture initialises the curve, makes a
 * certificate with its private key and derives a public key from the certificate; tests sign with
 * the certificate's key and verify with the derived one. Besides valid signatures in several
 * encodings, the tests pin exact error codes, the bytes that go into Z, key loading and the
 * rebuilding of the curve. The curve and the preferred raw byte order are process-wide, so they
 * carry over from one test to the next.
 */
#include "xopl/sm2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "sm/sm3.h"
#include "tests/support/test_certs.h"
#include "tests/support/xopl_fixtures.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/x509cert.h"

namespace {

using wydtest::Bytes;
using wydtest::KeyKind;

// Tests sign with this text and verify with a null identity, which succeeds only if the module's
// built-in default has the same bytes.
const std::string kDefaultId = "1234567812345678";
// The group order n, big-endian, with the same value as the hex constant in sm2_curve.cc; it
// supplies the boundary values for r and s.
const std::vector<uint8_t> kN = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6,
                                 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

class Sm2Test : public ::testing::Test {
 protected:
  // Init returns at once when the curve is already built, so repeating it for each test costs
  // little, and it builds the curve again if a test has cleaned it up.
  void SetUp() override {
    ASSERT_EQ(xopl_sm2_init(), 0);
    wydtest::CertOptions options;
    options.kind = KeyKind::kSm2;
    cert_ = wydtest::MakeCert(options);
    key_.reset(xopl_key_new_fromCert(cert_.x509.get()));
    ASSERT_NE(key_, nullptr);
  }

  // Without an id it passes null and length 0, which selects the default identity; the data must
  // have been signed under that identity to verify.
  int32_t VerifyData(const std::vector<uint8_t>& data, const std::vector<uint8_t>& sig,
                     const std::string* id = nullptr) {
    return xopl_sm2_verify_byData_evp(
        key_.get(), id ? reinterpret_cast<const uint8_t*>(id->data()) : nullptr,
        id ? static_cast<int32_t>(id->size()) : 0, data.data(), static_cast<int32_t>(data.size()),
        sig.data(), static_cast<int32_t>(sig.size()));
  }

  // Computes e under the default identity for the entry points that take a digest. It returns a
  // vector by value, so in calls such as E(data).data() the bytes live until the end of the full
  // expression, long enough for the call.
  std::vector<uint8_t> E(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> e(32);
    EXPECT_EQ(xopl_sm2_digest_withZ(nullptr, data.data(), e.data(), key_.get(), 0,
                                    static_cast<int32_t>(data.size())),
              32);
    return e;
  }

  wydtest::TestCert cert_;
  PkeyPtr key_;
};

TEST_F(Sm2Test, OpensslSignaturesVerifyInEveryForm) {
  auto data = Bytes("message to be signed");
  const std::string customId = "alice@example.test";
  for (const std::string* id : {&kDefaultId, &customId}) {
    auto der = wydtest::Sm2SignDer(cert_.key.get(), *id, data);
    auto raw = wydtest::Sm2DerToRaw(der);
    auto reversed = wydtest::Sm2DerToRaw(der, true);
    // raw comes again after reversed, so the normal order is also checked right after a signature
    // in the other order has verified.
    for (const auto* sig : {&der, &raw, &reversed, &raw}) {
      EXPECT_EQ(VerifyData(data, *sig, id), 0) << *id << " " << sig->size();
      // sid borrows the characters of the string, which outlives the call; the length is passed on
      // its own, so no terminator is needed.
      xopl_sm2_id sid{reinterpret_cast<const uint8_t*>(id->data()),
                      static_cast<int32_t>(id->size())};
      EXPECT_EQ(xopl_x509cert_verify_byData(cert_.x509.get(), &sid, nullptr, data.data(),
                                            static_cast<int32_t>(data.size()), sig->data(),
                                            static_cast<int32_t>(sig->size())),
                0)
          << *id;
    }
  }
  // No identity means the default one.
  auto der = wydtest::Sm2SignDer(cert_.key.get(), kDefaultId, data);
  EXPECT_EQ(VerifyData(data, der), 0);
  EXPECT_EQ(xopl_x509cert_verify_byData(cert_.x509.get(), nullptr, nullptr, data.data(),
                                        static_cast<int32_t>(data.size()), der.data(),
                                        static_cast<int32_t>(der.size())),
            0);
  // OpenSSL's own SM2 key object verifies as well.
  EXPECT_EQ(xopl_sm2_verify_byData_evp(cert_.key.get(), nullptr, 0, data.data(),
                                       static_cast<int32_t>(data.size()), der.data(),
                                       static_cast<int32_t>(der.size())),
            0);
}

TEST_F(Sm2Test, RawOrientationIsRememberedAndBothStillVerify) {
  auto data = Bytes("orientation");
  auto der = wydtest::Sm2SignDer(cert_.key.get(), kDefaultId, data);
  auto raw = wydtest::Sm2DerToRaw(der);
  auto reversed = wydtest::Sm2DerToRaw(der, true);
  auto e = E(data);
  // The sequence covers the four transitions between the two orders: reversed after reversed, raw
  // after reversed, raw after raw and reversed after raw. Each must verify whichever order the
  // process preferred beforehand.
  for (const auto* sig : {&reversed, &reversed, &raw, &raw, &reversed}) {
    EXPECT_EQ(xopl_sm2_verify_raw_byDigest_evp(key_.get(), 64, sig->data(), e.data(), 32), 0);
  }
}

TEST_F(Sm2Test, BadSignatures) {
  auto data = Bytes("tampered");
  auto der = wydtest::Sm2SignDer(cert_.key.get(), kDefaultId, data);
  auto raw = wydtest::Sm2DerToRaw(der);
  auto flippedData = data;
  flippedData[0] ^= 1;
  auto flippedDer = der;
  // The last DER byte is the low byte of s, so the encoding stays well formed and the failure
  // comes from the signature equation, not from decoding.
  flippedDer.back() ^= 0x01;
  auto flippedRaw = raw;
  // Bytes 0 to 31 are r and 32 to 63 are s, so index 40 changes s and leaves r alone.
  flippedRaw[40] ^= 0x80;
  auto lyingDer = der;
  lyingDer.push_back(0);  // the length byte no longer matches: read as raw
  std::vector<uint8_t> zero(32, 0), one(32, 0), nMinus1 = kN;
  one[31] = 1;
  // The last byte of n is 0x23, so subtracting 1 gives 0x22 with no borrow into the byte before
  // it.
  nMinus1[31] -= 1;
  std::vector<uint8_t> r = std::vector<uint8_t>(raw.begin(), raw.begin() + 32);

  // The expected codes separate the stages: length, range, then the equation. In the r + s = n row
  // both numbers are in range, 1 and n - 1, but their sum is 0 modulo n, which has a check of its
  // own. The 63-byte row is not DER, so it is taken as raw and is one byte short.
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<uint8_t> sig;
    int32_t expected;
  } cases[] = {
      {"flipped data", flippedData, der, XOPL_ERR_SM2_VERIFY},
      {"flipped DER s", data, flippedDer, XOPL_ERR_SM2_VERIFY},
      {"flipped raw s", data, flippedRaw, XOPL_ERR_SM2_VERIFY},
      {"63-byte raw", data, std::vector<uint8_t>(raw.begin(), raw.end() - 1), XOPL_ERR_SM2_SIGLEN},
      {"length lies", data, lyingDer, XOPL_ERR_SM2_VERIFY},
      {"r = 0", data, wydtest::Sm2Der(zero, one), XOPL_ERR_SM2_RANGE},
      {"r = n", data, wydtest::Sm2Der(kN, one), XOPL_ERR_SM2_RANGE},
      {"s = n", data, wydtest::Sm2Der(one, kN), XOPL_ERR_SM2_RANGE},
      {"r + s = n", data, wydtest::Sm2Der(one, nMinus1), XOPL_ERR_SM2_RANGE},
      {"raw r = s = 0", data, std::vector<uint8_t>(64, 0), XOPL_ERR_SM2_RANGE},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyData(c.data, c.sig), c.expected) << c.name;

  // A negative r in DER never verifies (OpenSSL 3 already refuses to decode it).
  std::vector<uint8_t> negative = {0x30, 0x06, 0x02, 0x01, 0xFF, 0x02, 0x01, 0x01};
  // The bytes 02 01 FF encode the integer -1 for r, followed by s = 1.
  int32_t ret = xopl_sm2_verify_opl_byDigest_evp(key_.get(), E(data).data(), 32, negative.data(),
                                                 static_cast<int32_t>(negative.size()));
  // Both codes are accepted because either the decoder or the later range check may be the one to
  // refuse the number.
  EXPECT_TRUE(ret == XOPL_ERR_SM2_DER || ret == XOPL_ERR_SM2_RANGE) << ret;
  // DER that does not decode: XOPL_ERR_SM2_DER on the DER entry, raw on the combined one.
  std::vector<uint8_t> notDer = {0x30, 0x02, 0x05, 0x00};
  EXPECT_EQ(xopl_sm2_verify_opl_byDigest_evp(key_.get(), E(data).data(), 32, notDer.data(), 4),
            XOPL_ERR_SM2_DER);
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(key_.get(), E(data).data(), 32, notDer.data(), 4),
            XOPL_ERR_SM2_SIGLEN);
  // Only DER decodes: OpenSSL also reads a long-form length and stops before
  // trailing bytes.
  auto longForm = der;
  // The signature starts 30, total length, 02, length of r. Inserting 0x81 at index 3 writes the
  // length of r in long form, with the value unchanged.
  longForm.insert(longForm.begin() + 3, 0x81);
  // The sequence content grew by one byte. It is at most 70 bytes before, two integers of up to 33
  // bytes with 2 header bytes each, so 71 still fits a short-form length.
  longForm[1] += 1;
  auto trailing = der;
  trailing.push_back(0x00);
  // The unchanged signature must pass first, so that the two refusals below can be put down to the
  // encoding alone.
  EXPECT_EQ(xopl_sm2_verify_opl_byDigest_evp(key_.get(), E(data).data(), 32, der.data(),
                                             static_cast<int32_t>(der.size())),
            0);
  for (const auto* sig : {&longForm, &trailing}) {
    EXPECT_EQ(xopl_sm2_verify_opl_byDigest_evp(key_.get(), E(data).data(), 32, sig->data(),
                                               static_cast<int32_t>(sig->size())),
              XOPL_ERR_SM2_DER)
        << sig->size();
  }
}

// Literal codes are used so that a changed constant shows up as a failure: -10002 is the argument
// error.
TEST_F(Sm2Test, ArgumentChecks) {
  uint8_t buf[64] = {};
  EVP_PKEY* k = key_.get();
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(nullptr, buf, 32, buf, 64), -10002);
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(k, nullptr, 32, buf, 64), -10002);
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(k, buf, 0, buf, 64), -10002);
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(k, buf, 32, nullptr, 64), -10002);
  EXPECT_EQ(xopl_sm2_verify_byDigest_evp(k, buf, 32, buf, 0), -10002);
  // This entry point takes the signature length before the signature and the digest last, so the
  // -1 is the signature length.
  EXPECT_EQ(xopl_sm2_verify_raw_byDigest_evp(k, -1, buf, buf, 32), -10002);
  EXPECT_EQ(xopl_sm2_verify_opl_byDigest_evp(k, buf, -5, buf, 64), -10002);
  EXPECT_EQ(xopl_sm2_verify_byData_evp(k, nullptr, 0, buf, 0, buf, 64), -10002);
  // buf serves as data and output at once, which does no harm because the zero length is refused
  // before anything is hashed.
  EXPECT_EQ(xopl_sm2_digest_withZ(nullptr, buf, buf, k, 0, 0), -10002);
  EXPECT_EQ(xol_sm2_sm3_preprocess1(nullptr, 0, nullptr, buf), -10002);
}

TEST_F(Sm2Test, IdentityLengthLimit) {
  uint8_t z[32];
  std::vector<uint8_t> id62(62, 'a'), id63(63, 'a');
  EXPECT_EQ(xol_sm2_sm3_preprocess1(key_.get(), 62, id62.data(), z), 32);
  // With 63 bytes the input would need 2 + 63 + 128 + 64 = 257 bytes, one more than the buffer, so
  // the result is the size error -10003.
  EXPECT_EQ(xol_sm2_sm3_preprocess1(key_.get(), 63, id63.data(), z), -10003);

  // A 62-byte identity works end to end with OpenSSL as the signer.
  std::string id(62, 'x');
  auto data = Bytes("long identity");
  auto der = wydtest::Sm2SignDer(cert_.key.get(), id, data);
  EXPECT_EQ(VerifyData(data, der, &id), 0);
  // The same signature must fail under the default identity, because the identity enters Z and so
  // changes e.
  EXPECT_NE(VerifyData(data, der), 0);
}

// Assembles the input by hand, including a literal Gy, and so also checks the Gy that the curve
// code derives from Gx.
TEST_F(Sm2Test, ZWithTheDefaultIdentity) {
  // Z = SM3(00 80 || "1234567812345678" || a || b || Gx || Gy || xA || yA), 210 bytes.
  static const char* kCurve =
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC"
      "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
  std::vector<uint8_t> input = {0x00, 0x80};
  for (char c : kDefaultId) input.push_back(static_cast<uint8_t>(c));
  // Two hex digits make one byte, so the 256 characters give the 128 bytes of a, b, Gx and Gy.
  for (size_t i = 0; i < 256; i += 2) {
    input.push_back(static_cast<uint8_t>(std::stoi(std::string(kCurve + i, 2), nullptr, 16)));
  }
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  ASSERT_TRUE(xopl_sm2_getPubKeyXY(key_.get(), &x, &y));
  // The length so far is 2 + 16 + 128 = 146, and the 64 bytes of the point bring it to 210.
  input.resize(input.size() + 64);
  // Fixed-width output keeps the leading zeros of a short coordinate; without it the layout would
  // depend on the random key.
  BN_bn2binpad(x, input.data() + input.size() - 64, 32);
  BN_bn2binpad(y, input.data() + input.size() - 32, 32);
  // xopl_sm2_getPubKeyXY hands over new numbers, so the caller frees them.
  BN_free(x);
  BN_free(y);
  ASSERT_EQ(input.size(), 210u);
  uint8_t expected[32], z[32];
  sm3_digest(expected, input.data(), 210);
  ASSERT_EQ(xol_sm2_sm3_preprocess1(key_.get(), 0, nullptr, z), 32);
  EXPECT_EQ(std::vector<uint8_t>(z, z + 32), std::vector<uint8_t>(expected, expected + 32));
}

TEST_F(Sm2Test, StreamingDigestEqualsOneBuffer) {
  xopl_store* store = xopl_store_new();
  // The store gets its own duplicate, so the fixture's certificate is not shared with it.
  store->pCert = X509_dup(cert_.x509.get());
  auto data = Bytes("streamed through the facade");
  uint8_t e[32];
  ASSERT_EQ(xopl_sm3WithSm2_digest(store, static_cast<int32_t>(data.size()), data.data(), nullptr,
                                   0, e, 32),
            32);
  EXPECT_NE(store->pKey, nullptr);  // made from the certificate
  // E hashes through xopl_sm2_digest_withZ, so this ties the facade route to the direct SM3 route.
  EXPECT_EQ(std::vector<uint8_t>(e, e + 32), E(data));
  EXPECT_EQ(xopl_sm3WithSm2_digest(store, 0, data.data(), nullptr, 0, e, 32), -10003);
  EXPECT_EQ(xopl_sm3WithSm2_digest(nullptr, 1, data.data(), nullptr, 0, e, 32), -10002);
  xopl_store_free(store);

  // Not an SM2 certificate.
  wydtest::CertOptions rsa;
  store = xopl_store_new();
  // The temporary certificate is gone at the end of this statement, so the store needs a
  // duplicate.
  store->pCert = X509_dup(wydtest::MakeCert(rsa).x509.get());
  xopl_evp_digest_ctx* ctx = xopl_evp_digest_new(110);
  EXPECT_EQ(xopl_sm3WithSm2_digest_init(store, ctx, nullptr, 0), -150007);
  // The null check on ctx comes before the look at the key algorithm, so even an RSA certificate
  // gives -10002 here.
  EXPECT_EQ(xopl_sm3WithSm2_digest_init(store, nullptr, nullptr, 0), -10002);
  xopl_evp_digest_free(ctx);
  xopl_store_free(store);
}

TEST_F(Sm2Test, KeysFromCertificatesAndPrivateKeys) {
  wydtest::CertOptions p256;
  p256.kind = KeyKind::kEcP256;
  auto ecCert = wydtest::MakeCert(p256);
  wydtest::CertOptions rsa;
  auto rsaCert = wydtest::MakeCert(rsa);
  EXPECT_EQ(xopl_x509cert_isSm2(cert_.x509.get()), 1);
  EXPECT_EQ(xopl_x509cert_isSm2(ecCert.x509.get()), 1);  // any EC key counts
  EXPECT_EQ(xopl_x509cert_isSm2(rsaCert.x509.get()), 0);
  EXPECT_EQ(xopl_x509cert_isSm2(nullptr), 0);
  // The P-256 point is not on the SM2 curve.
  EXPECT_EQ(xopl_key_new_fromCert(ecCert.x509.get()), nullptr);
  EXPECT_EQ(xopl_key_new_fromCert(nullptr), nullptr);

  // ECPrivateKey DER of the certificate's key.
  unsigned char* der = nullptr;
  // With a null der pointer OpenSSL allocates the buffer itself, which is why it is released with
  // OPENSSL_free.
  int derLen = i2d_PrivateKey(cert_.key.get(), &der);
  ASSERT_GT(derLen, 0);
  PkeyPtr priv(xopl_key_new_fromEcPrivateKey(der, derLen));
  OPENSSL_free(der);
  ASSERT_NE(priv, nullptr);
  // The call sets the certificate's point on priv and then checks that it matches the private
  // number.
  EXPECT_EQ(xopl_sm2key_setPubKey(cert_.x509.get(), priv.get()), 0);
  wydtest::CertOptions other;
  other.kind = KeyKind::kSm2;
  // A separately generated key makes the second certificate hold a different point, while the
  // private number in priv stays the same.
  other.key = wydtest::NewKey(KeyKind::kSm2);
  EXPECT_EQ(xopl_sm2key_setPubKey(wydtest::MakeCert(other).x509.get(), priv.get()),
            XOPL_ERR_SM2_KEYPAIR);

  uint8_t junk[5] = {0x30, 0x03, 0x02, 0x01, 0x01};  // no private key
  EXPECT_EQ(xopl_key_new_fromEcPrivateKey(junk, sizeof junk), nullptr);
  // Length 0 is refused before the decoder sees the bytes.
  EXPECT_EQ(xopl_key_new_fromEcPrivateKey(junk, 0), nullptr);
}

// Uses no fixture, so no key or certificate from SetUp is alive across the cleanup.
TEST(Sm2Curve, InitIsIdempotentAndRebuildsAfterCleanup) {
  ASSERT_EQ(xopl_sm2_init(), 0);
  ASSERT_EQ(xopl_sm2_init(), 0);
  xopl_sm2_cleanup();
  // The second cleanup finds the built flag cleared and returns, so nothing is freed twice.
  xopl_sm2_cleanup();
  ASSERT_EQ(xopl_sm2_init(), 0);

  wydtest::CertOptions options;
  options.kind = KeyKind::kSm2;
  auto cert = wydtest::MakeCert(options);
  auto data = Bytes("after a rebuild");
  auto der = wydtest::Sm2SignDer(cert.key.get(), kDefaultId, data);
  // A full verification shows that the rebuilt curve works, not just that init returned 0.
  EXPECT_EQ(xopl_x509cert_verify_byData(cert.x509.get(), nullptr, nullptr, data.data(),
                                        static_cast<int32_t>(data.size()), der.data(),
                                        static_cast<int32_t>(der.size())),
            0);
}

}  // namespace
