/*
 * Checks signing and hashing through CryptoAPI by comparing the results with OpenSSL's. A signing
 * test puts a generated key and certificate into a CapiHome, finds the certificate again through a
 * store or key container, binds it with setCert, signs kData and verifies the signature with the
 * OpenSSL key. Since CryptoAPI returns the least significant byte first, signatures are reversed
 * before OpenSSL sees them. The remaining tests cover failed binding, switching a certificate's
 * provider, plain digests, the provider list and the byte-order and algorithm-id helpers.
 */
#include "xwcyt/signctx.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/capi_fixture.h"
#include "xwcyt/cert.h"
#include "xwcyt/cert_provider.h"
#include "xwcyt/certstore.h"
#include "xwcyt/misc.h"

namespace wydtest {
namespace {

const std::string kData = "to be signed";

// Takes sig by value, so the reversal to OpenSSL's big-endian order leaves the caller's buffer as
// it was. OpenSSL hashes kData itself here, so a pass ties the signature to both the key and the
// digest md.
bool VerifyRsa(EVP_PKEY* key, const EVP_MD* md, std::vector<uint8_t> sig) {
  std::reverse(sig.begin(), sig.end());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, sig.data(), sig.size(),
                       reinterpret_cast<const unsigned char*>(kData.data()), kData.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

class XwcytSign : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = xwcyt_signctx_new(); }
  void TearDown() override {
    xwcyt_signctx_free(ctx_);
    xcore_ptrlist_free(list_);
  }
  // The first signing certificate of the "MY" store.
  PCCERT_CONTEXT FromStore() {
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_GT(xwcyt_certstore_findAll(0, &list_), 0);
    return static_cast<PCCERT_CONTEXT>(xcore_list_get(list_, list_->count - 1));
  }
  // With a null out only the returned length or error code matters, which the failure tests rely
  // on.
  int32_t Sign(uint8_t* out) {
    return xwcyt_signctx_sign(ctx_, reinterpret_cast<const uint8_t*>(kData.data()),
                              static_cast<int32_t>(kData.size()), out);
  }

  // A member, so it is built before SetUp and destroyed after TearDown; the context and list are
  // released while it still exists.
  CapiHome home_;
  xwcyt_signctx* ctx_ = nullptr;
  PtrList* list_ = nullptr;
};

TEST_F(XwcytSign, RsaFromStoreVerifiesWithOpenSsl) {
  TestCert cert = MakeCert(CertOptions{});
  CapiHome::PutInContainer(kEnhancedAes, "k", cert, AT_KEYEXCHANGE, PROV_RSA_AES);
  CapiHome::PutInStore("MY", cert, kEnhancedAes, "k");
  ASSERT_EQ(xwcyt_signctx_setCert(ctx_, FromStore()), 0);
  EXPECT_EQ(ctx_->keySpec, AT_KEYEXCHANGE);
  EXPECT_EQ(ctx_->releaseProvider, 0);  // cached with the certificate
  // Id 0 is not a known digest id and is expected to fall back to SHA-1, hence its pairing with
  // EVP_sha1.
  struct Case {
    int32_t digestId;
    const EVP_MD* md;
  } cases[] = {{101, EVP_md5()},    {102, EVP_sha1()},   {103, EVP_sha256()},
               {104, EVP_sha512()}, {105, EVP_sha384()}, {0, EVP_sha1()}};
  for (const Case& c : cases) {
    ctx_->digestId = c.digestId;
    std::vector<uint8_t> sig(1024);
    // A 2048-bit RSA signature is 2048 / 8 = 256 bytes, whatever the digest.
    ASSERT_EQ(Sign(sig.data()), 256) << c.digestId;
    // Cut to the real length before verifying; reversing all 1024 bytes would put the unused zeros
    // in front of the signature.
    sig.resize(256);
    EXPECT_TRUE(VerifyRsa(cert.key.get(), c.md, sig)) << c.digestId;
  }

  // A precomputed hash: the digest's length or XWCYT_ERR_HASHLEN.
  ctx_->digestId = 103;
  uint8_t hash[32];
  unsigned int hashLen = 0;
  EVP_Digest(kData.data(), kData.size(), hash, &hashLen, EVP_sha256(), nullptr);
  std::vector<uint8_t> sig(1024);
  // With digestId 103 (SHA-256) the hash must be 32 bytes, so 20, the length of a SHA-1 hash, is
  // refused.
  EXPECT_EQ(xwcyt_signctx_signHash(ctx_, hash, 20, sig.data()), XWCYT_ERR_HASHLEN);
  ASSERT_EQ(xwcyt_signctx_signHash(ctx_, hash, 32, sig.data()), 256);
  sig.resize(256);
  // VerifyRsa hashes kData once, so this passes only if signHash signed the given hash as it
  // stands and did not hash it again.
  EXPECT_TRUE(VerifyRsa(cert.key.get(), EVP_sha256(), sig));
  EXPECT_EQ(xwcyt_signctx_signHash(ctx_, nullptr, 32, sig.data()), -10002);
}

TEST_F(XwcytSign, Sm2FromKeyContainerVerifiesWithOpenSsl) {
  home_.RegisterCsp("HT SM2 CSP");
  CertOptions options;
  options.kind = KeyKind::kSm2;
  TestCert cert = MakeCert(options);
  CapiHome::PutInContainer("HT SM2 CSP", "sm2", cert);
  ASSERT_EQ(xwcyt_keycontainer_fuzzyFind("SM2", 210, &list_), 1);
  auto* found = static_cast<PCCERT_CONTEXT>(xcore_list_get(list_, 0));
  // Set to another digest first, so the 110 seen below can only come from setCert.
  ctx_->digestId = 103;
  ASSERT_EQ(xwcyt_signctx_setCert(ctx_, found), 0);
  EXPECT_EQ(ctx_->digestId, 110);
  EXPECT_EQ(ctx_->keySpec, AT_SIGNATURE);
  // Unlike the store certificate's cached provider, this handle is released by xwcyt_signctx_free.
  EXPECT_EQ(ctx_->releaseProvider, 1);
  std::vector<uint8_t> sig(1024);
  // The raw signature is r followed by s, 32 bytes each.
  ASSERT_EQ(Sign(sig.data()), 64);
  EXPECT_EQ(xwcyt_misc_reverseSm2Signature(sig.data(), 64), 64);

  ECDSA_SIG* rs = ECDSA_SIG_new();
  // BN_bin2bn reads big-endian numbers, so the halves must already be reversed. ECDSA_SIG_set0
  // takes over both numbers, and ECDSA_SIG_free releases them with rs.
  ECDSA_SIG_set0(rs, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(rs, &der);
  ECDSA_SIG_free(rs);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(cert.key.get(), nullptr);
  // SM2 mixes the signer id into the digest ahead of the message, so it has to be set before
  // EVP_DigestVerifyInit and match the one used in signing.
  EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
  // A key context attached this way stays the caller's, which is why pctx is freed separately
  // after md.
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, cert.key.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(md, der, static_cast<size_t>(derLen),
                             reinterpret_cast<const unsigned char*>(kData.data()), kData.size()),
            1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  OPENSSL_free(der);

  // The provider of an SM2 certificate from a container is its property.
  EXPECT_EQ(xwcyt_cert_isMicrosoftProvider(found), 0);
  EXPECT_EQ(xwcyt_cert_setProvider(found), XWCYT_ERR_GETPROP);  // no key-provider link to change
}

TEST_F(XwcytSign, BindingFailuresLeaveTheContextEmpty) {
  TestCert cert = MakeCert(CertOptions{});
  PCCERT_CONTEXT loose = xwcyt_cert_load(static_cast<int32_t>(cert.der.size()),
                                         reinterpret_cast<const char*>(cert.der.data()));
  EXPECT_EQ(xwcyt_signctx_setCert(ctx_, loose), XWCYT_ERR_PRIVATEKEY);
  // Lengths include the terminating zero: 11 characters + 1 = 12 here, 3 + 1 = 4 for the container
  // name. Once both are present the error moves from a missing private key to a provider that
  // cannot be opened.
  EXPECT_EQ(xwcyt_cert_addProperty(loose, "Unknown CSP", 12), 1);
  EXPECT_EQ(xwcyt_cert_addProperty(loose, "ctr", 4), 2);
  EXPECT_EQ(xwcyt_signctx_setCert(ctx_, loose), XWCYT_ERR_ACQUIRECONTEXT);
  EXPECT_EQ(ctx_->provider, 0u);
  EXPECT_EQ(ctx_->certificate, nullptr);
  EXPECT_EQ(ctx_->keySpec, 0u);
  EXPECT_EQ(Sign(nullptr), XWCYT_ERR_NOTBOUND);
  EXPECT_EQ(xwcyt_signctx_setCert(ctx_, nullptr), -10002);
  EXPECT_EQ(xwcyt_signctx_setCert(nullptr, loose), -10002);
  CertFreeCertificateContext(loose);

  // A link to a container whose key is gone.
  CapiHome::PutInStore("MY", cert, kEnhancedAes, "missing");
  EXPECT_EQ(xwcyt_signctx_setCert(ctx_, FromStore()), XWCYT_ERR_PRIVATEKEY);
}

TEST_F(XwcytSign, KeyTooLargeForTheSignatureBuffer) {
  CertOptions options;
  // Any key above 2048 bits; 3072 is quicker to make than 4096.
  options.key = SharedPkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{3072}), EVP_PKEY_free);
  TestCert cert = MakeCert(options);
  CapiHome::PutInContainer(kEnhancedAes, "big", cert, AT_KEYEXCHANGE, PROV_RSA_AES);
  CapiHome::PutInStore("MY", cert, kEnhancedAes, "big");
  // Binding succeeds with the 3072-bit key; the size is refused only when signing, even though no
  // output buffer is passed. Its signature would take 3072 / 8 = 384 bytes.
  ASSERT_EQ(xwcyt_signctx_setCert(ctx_, FromStore()), 0);
  ctx_->digestId = 103;
  EXPECT_EQ(Sign(nullptr), XWCYT_ERR_SIGNHASH);
}

TEST_F(XwcytSign, ProviderSwitchForSha2) {
  TestCert cert = MakeCert(CertOptions{});
  CapiHome::PutInContainer(kStrong, "k", cert, AT_KEYEXCHANGE, PROV_RSA_FULL);
  CapiHome::PutInStore("MY", cert, kStrong, "k", AT_KEYEXCHANGE, PROV_RSA_FULL);
  PCCERT_CONTEXT stored = FromStore();
  EXPECT_EQ(xwcyt_cert_isMicrosoftProvider(stored), 1);
  ASSERT_EQ(xwcyt_signctx_setCert(ctx_, stored), 0);
  ctx_->digestId = 103;
  EXPECT_EQ(Sign(nullptr), XWCYT_ERR_CREATEHASH);  // the PROV_RSA_FULL provider has no SHA-256

  ASSERT_EQ(xwcyt_cert_setProvider(stored), 0);
  // stored came from this list and must not be used past here; ctx_ is bound to the reloaded
  // certificate before it signs again.
  xcore_ptrlist_free(list_);
  list_ = nullptr;
  PCCERT_CONTEXT reloaded = FromStore();  // read back from disk
  char name[256];
  // The returned length counts the terminating zero, as sizeof does.
  EXPECT_EQ(xwcyt_cert_getProviderName(reloaded, name), static_cast<int32_t>(sizeof kEnhancedAes));
  EXPECT_STREQ(name, kEnhancedAes);
  ASSERT_EQ(xwcyt_signctx_setCert(ctx_, reloaded), 0);
  ctx_->digestId = 103;
  std::vector<uint8_t> sig(1024);
  ASSERT_EQ(Sign(sig.data()), 256);
  sig.resize(256);
  EXPECT_TRUE(VerifyRsa(cert.key.get(), EVP_sha256(), sig));

  // Already there: nothing to change.
  EXPECT_EQ(xwcyt_cert_setProvider(reloaded), 0);
  EXPECT_EQ(xwcyt_cert_setProvider(nullptr), -10002);
}

TEST_F(XwcytSign, DigestsThroughTheDefaultProviders) {
  struct Case {
    int32_t digestId;
    const EVP_MD* md;
  } cases[] = {{101, EVP_md5()},
               {102, EVP_sha1()},
               {103, EVP_sha256()},
               {104, EVP_sha512()},
               {105, EVP_sha384()}};
  for (const Case& c : cases) {
    uint8_t out[1024];
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest("abc", 3, expected, &len, c.md, nullptr);
    // Length 0 makes the function measure the text itself, so the result must equal OpenSSL's
    // digest of 3 bytes.
    EXPECT_EQ(xwcyt_digest(reinterpret_cast<const uint8_t*>("abc"), 0, c.digestId, out),
              static_cast<int32_t>(len));
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>(expected, expected + len));
  }
  EXPECT_EQ(xwcyt_digest(reinterpret_cast<const uint8_t*>("abc"), 3, 102, nullptr), 20);
  // Id 110 is the SM2 digest, which the default providers cannot create.
  EXPECT_EQ(xwcyt_digest(reinterpret_cast<const uint8_t*>("abc"), 3, 110, nullptr),
            XWCYT_ERR_CREATEHASH);
  EXPECT_EQ(xwcyt_digest(nullptr, 3, 102, nullptr), -10002);
}

TEST_F(XwcytSign, ProviderList) {
  home_.RegisterCsp("HT Token CSP");
  StringList* names = nullptr;
  // The registered CSP joins two that are already present. The checks below go by index, so they
  // also fix the order, with the registered one last.
  EXPECT_EQ(xwcyt_misc_listProviders(&names), 3);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(xcore_list_get(names, 0), kEnhancedAes);
  EXPECT_STREQ(xcore_list_get(names, 1), kStrong);
  EXPECT_STREQ(xcore_list_get(names, 2), "HT Token CSP");
  xcore_strlist_free(names);
  EXPECT_EQ(xwcyt_misc_listProviders(nullptr), -10002);
}

TEST(XwcytSm2Order, ReversesEachHalfOf64Bytes) {
  std::vector<uint8_t> sig(64);
  std::iota(sig.begin(), sig.end(), 0);
  std::vector<uint8_t> expected;
  // Bytes 0..63 should become 31..0 followed by 63..32: each half is turned around, but r stays
  // ahead of s.
  for (int i = 31; i >= 0; --i) expected.push_back(static_cast<uint8_t>(i));
  for (int i = 63; i >= 32; --i) expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(xwcyt_misc_reverseSm2Signature(sig.data(), 64), 64);
  EXPECT_EQ(sig, expected);

  // A length other than 64, here 72, must come back unchanged with the bytes untouched. The
  // reversal works in place, so a copy is kept for comparison.
  std::vector<uint8_t> der(72);
  std::iota(der.begin(), der.end(), 0);
  std::vector<uint8_t> before = der;
  EXPECT_EQ(xwcyt_misc_reverseSm2Signature(der.data(), 72), 72);
  EXPECT_EQ(der, before);
}

TEST(XwcytHashAlg, Table) {
  EXPECT_EQ(xwcyt_hashAlgId(101), CALG_MD5);
  EXPECT_EQ(xwcyt_hashAlgId(102), CALG_SHA1);
  EXPECT_EQ(xwcyt_hashAlgId(103), CALG_SHA_256);
  EXPECT_EQ(xwcyt_hashAlgId(104), CALG_SHA_512);
  EXPECT_EQ(xwcyt_hashAlgId(105), CALG_SHA_384);
  EXPECT_EQ(xwcyt_hashAlgId(110), 0x800Fu);
  EXPECT_EQ(xwcyt_hashAlgId(999), CALG_SHA1);
}

}  // namespace
}  // namespace wydtest
