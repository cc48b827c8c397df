/*
 * Produces SM2 and RSA signatures with OpenSSL, and converts SM2 signatures between DER and a
 * fixed 64-byte form. The three RSA signers share RsaSignWith and differ in the digest, padding
 * and input they pass to it. Checks use EXPECT, which records a failure but does not stop the
 * helper.
 */
#include "tests/support/xopl_fixtures.h"
#include "xopl/owners.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace wydtest {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<uint8_t> Sm2SignDer(EVP_PKEY* key, const std::string& id,
                                const std::vector<uint8_t>& data) {
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, key, nullptr), 1);
  // The identity is hashed ahead of the data, so it is set before the signing calls. pctx belongs
  // to md and is not freed here.
  EXPECT_GT(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 0);
  size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size()), 1);
  std::vector<uint8_t> sig(len);
  EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size()), 1);
  // The first length is an upper bound; DER gets shorter with small r or s, so the real length is
  // applied.
  sig.resize(len);
  return sig;
}

std::vector<uint8_t> Sm2DerToRaw(const std::vector<uint8_t>& der, bool reversed) {
  const unsigned char* p = der.data();
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  EXPECT_NE(sig, nullptr);
  std::vector<uint8_t> raw(64);
  // Each half is left-padded: a 31-byte r gives raw[0] = 0, and after reversal that zero sits at
  // raw[31].
  BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32);
  if (reversed) {
    std::reverse(raw.begin(), raw.begin() + 32);
    std::reverse(raw.begin() + 32, raw.end());
  }
  return raw;
}

std::vector<uint8_t> Sm2Der(const std::vector<uint8_t>& r, const std::vector<uint8_t>& s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // sig takes over both numbers and frees them. Leading zero bytes drop out here, so {0x00, 0x05}
  // is encoded as 5.
  ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                 BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  unsigned char* out = nullptr;
  int len = i2d_ECDSA_SIG(sig, &out);
  OpensslBytesPtr owner(out);
  std::vector<uint8_t> der(out, out + len);
  ECDSA_SIG_free(sig);
  return der;
}

namespace {

std::vector<uint8_t> RsaSignWith(EVP_PKEY* key, const EVP_MD* md, const std::vector<uint8_t>& tbs,
                                 int padding = RSA_PKCS1_PADDING) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 1);
  // With md set, tbs must have that digest's length and gets a DigestInfo; without it the bytes go
  // in as they are. With RSA_NO_PADDING they must fill the modulus, 256 bytes for RSA-2048.
  if (md != nullptr) {
    EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), md), 1);
  }
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &len, tbs.data(), tbs.size()), 1);
  std::vector<uint8_t> sig(len);
  EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig.data(), &len, tbs.data(), tbs.size()), 1);
  sig.resize(len);
  return sig;
}

}  // namespace

std::vector<uint8_t> Digest(const EVP_MD* md, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

std::vector<uint8_t> RsaSign(EVP_PKEY* key, const EVP_MD* md, const std::vector<uint8_t>& data) {
  return RsaSignWith(key, md, Digest(md, data));
}

std::vector<uint8_t> RsaSignBare(EVP_PKEY* key, const std::vector<uint8_t>& digest) {
  return RsaSignWith(key, nullptr, digest);
}

std::vector<uint8_t> RsaSignRaw(EVP_PKEY* key, const std::vector<uint8_t>& block) {
  return RsaSignWith(key, nullptr, block, RSA_NO_PADDING);
}

}  // namespace wydtest
