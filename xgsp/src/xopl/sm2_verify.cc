// SM2 signature verification (GM/T 0003.2) over a digest e or over data, for
// DER ECDSA-Sig-Value and raw r || s signatures.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/sm2.h"
#include "xopl/sm2_curve.h"

namespace {

// Opens a BN_CTX frame and closes it on every way out of the scope, early error returns included.
// A BIGNUM from BN_CTX_get must not be used once the frame has ended.
struct BnCtxFrame {
  explicit BnCtxFrame(BN_CTX* c) : ctx(c) { BN_CTX_start(ctx); }
  ~BnCtxFrame() { BN_CTX_end(ctx); }
  BN_CTX* ctx;
};

// Which byte order a raw signature is tried in first; a signature that only
// verifies the other way round flips it for the next one.
bool g_rawReversedFirst = false;

// Accepts 1 to n - 1. Raw halves are read as unsigned, but an INTEGER decoded from DER can be
// negative, so the sign is tested as well.
bool InRange(const BIGNUM* v, const BIGNUM* n) {
  return !BN_is_zero(v) && !BN_is_negative(v) && BN_cmp(v, n) < 0;
}

// The check that both signature forms end up in. Returns 0 for a match, XOPL_ERR_SM2_VERIFY for
// values in range that do not match, and other codes for bad ranges or failed arithmetic.
// digestLen must already be positive.
int32_t VerifyWithPoint(const EC_POINT* pub, const uint8_t* digest, int32_t digestLen,
                        const BIGNUM* r, const BIGNUM* s) {
  const xopl_sm2_curve_t* curve = xopl_sm2_curve();
  if (curve == nullptr) return XOPL_ERR_SM2_EC;
  const BIGNUM* n = curve->n;
  if (!InRange(r, n) || !InRange(s, n)) return XOPL_ERR_SM2_RANGE;

  BnCtxFrame frame(curve->ctx);
  BIGNUM* t = BN_CTX_get(curve->ctx);
  BIGNUM* x1 = BN_CTX_get(curve->ctx);
  BIGNUM* e = BN_CTX_get(curve->ctx);
  // Once BN_CTX_get has failed, later calls in the same frame fail too, so testing the last one
  // covers all three.
  if (e == nullptr) return XOPL_ERR_SM2_EC;
  // t = (r + s) mod n. It is zero when s = n - r, and PA would then drop out of the point below,
  // so that pair is refused.
  if (BN_mod_add(t, r, s, n, curve->ctx) != 1) return XOPL_ERR_SM2_EC;
  if (BN_is_zero(t)) return XOPL_ERR_SM2_RANGE;

  // (x1, y1) = s*G + t*PA
  EcPointPtr point(EC_POINT_new(curve->group));
  // No y coordinate is asked for, as only x1 enters the final comparison. The affine conversion
  // fails for the point at infinity, which ends here as XOPL_ERR_SM2_EC.
  if (point == nullptr || EC_POINT_mul(curve->group, point.get(), s, pub, t, curve->ctx) != 1 ||
      EC_POINT_get_affine_coordinates(curve->group, point.get(), x1, nullptr, curve->ctx) != 1) {
    xopl_def_printError();
    return XOPL_ERR_SM2_EC;
  }

  // e takes the leftmost bits of the digest, as many as n has.
  int nBits = BN_num_bits(n);
  // n has 256 bits, so a 64-byte digest is cut to its first 32 bytes, while a 20-byte one is taken
  // whole and read as a smaller number.
  int32_t useLen = std::min(digestLen, (nBits + 7) / 8);
  if (BN_bin2bn(digest, useLen, e) == nullptr) return XOPL_ERR_SM2_BN;
  if (useLen * 8 > nBits && BN_rshift(e, e, useLen * 8 - nBits) != 1) return XOPL_ERR_SM2_BN;

  // R = (e + x1) mod n must equal r.
  if (BN_mod_add(e, e, x1, n, curve->ctx) != 1) return XOPL_ERR_SM2_EC;
  return BN_cmp(e, r) == 0 ? 0 : XOPL_ERR_SM2_VERIFY;
}

int32_t VerifyWithKey(EVP_PKEY* pubkey, const uint8_t* digest, int32_t digestLen, const BIGNUM* r,
                      const BIGNUM* s) {
  EcPointPtr pub(xopl_sm2_pubPointOf(pubkey));
  if (pub == nullptr) return XOPL_ERR_SM2_EC;
  return VerifyWithPoint(pub.get(), digest, digestLen, r, s);
}

// The ECDSA-Sig-Value that sig is the DER of, or null. OpenSSL's decoder also
// takes long-form lengths and stops before trailing bytes, so the value read
// must encode back to exactly sig.
EcdsaSigPtr DecodeDer(const uint8_t* sig, int32_t len) {
  const unsigned char* p = sig;
  EcdsaSigPtr decoded(d2i_ECDSA_SIG(nullptr, &p, len));
  if (decoded == nullptr) return nullptr;
  unsigned char* der = nullptr;
  int derLen = i2d_ECDSA_SIG(decoded.get(), &der);
  OpensslBytesPtr owner(der);
  // i2d_ECDSA_SIG returns a negative length on failure and der may then be null, so the length
  // test has to come before memcmp.
  if (derLen != len || std::memcmp(der, sig, static_cast<size_t>(len)) != 0) decoded.reset();
  return decoded;
}

// Wants the SEQUENCE tag and a one-byte length covering the rest: a 70-byte signature must start
// 0x30 0x44, as 68 + 2 = 70. A raw signature can match by chance. sig must hold at least one byte.
bool LooksLikeDer(const uint8_t* sig, int32_t len) {
  return sig[0] == 0x30 && len > 2 && len == sig[1] + 2;
}

// r and s from the first 64 bytes, each half reversed when asked.
int32_t VerifyRawOnce(EVP_PKEY* pubkey, const uint8_t* sig, bool reversed, const uint8_t* digest,
                      int32_t digestLen) {
  uint8_t halves[64];
  std::copy(sig, sig + 64, halves);
  // Each half is turned on its own, so r stays in front of s; reversing all 64 bytes at once would
  // swap them.
  if (reversed) {
    std::reverse(halves, halves + 32);
    std::reverse(halves + 32, halves + 64);
  }
  BnPtr r(BN_bin2bn(halves, 32, nullptr));
  BnPtr s(BN_bin2bn(halves + 32, 32, nullptr));
  if (r == nullptr || s == nullptr) return XOPL_ERR_SM2_BN;
  return VerifyWithKey(pubkey, digest, digestLen, r.get(), s.get());
}

// The argument check shared by the three digest entries.
bool ArgsOk(const char* fn, EVP_PKEY* pubkey, const uint8_t* digest, int32_t digestLen,
            const uint8_t* sig, int32_t sigLen) {
  const char* missing = pubkey == nullptr   ? "pubkey"
                        : digest == nullptr ? "pDigestData"
                        : sig == nullptr    ? "pSignData"
                                            : nullptr;
  if (missing != nullptr) {
    XCORE_REPORT("%s arg %s is NULL", fn, missing);
    return false;
  }
  const char* empty = digestLen <= 0 ? "nDigestData" : sigLen <= 0 ? "nSignData" : nullptr;
  if (empty != nullptr) {
    XCORE_REPORT("%s arg %s is <= 0", fn, empty);
    return false;
  }
  return true;
}

// DER first when the signature looks like DER; raw when it does not, or when
// the DER does not decode.
int32_t VerifyDigestAnyForm(EVP_PKEY* pubkey, const uint8_t* digest, int32_t digestLen,
                            const uint8_t* sig, int32_t sigLen) {
  if (LooksLikeDer(sig, sigLen)) {
    int32_t ret = xopl_sm2_verify_opl_byDigest_evp(pubkey, digest, digestLen, sig, sigLen);
    // Only a failed decode falls through. A DER signature that decodes but does not verify is
    // final, and its code is returned without trying raw.
    if (ret != XOPL_ERR_SM2_DER) return ret;
  }
  return xopl_sm2_verify_raw_byDigest_evp(pubkey, sigLen, sig, digest, digestLen);
}

}  // namespace

int32_t xopl_sm2_verify(EC_KEY* key, const uint8_t* digest, int32_t digestLen, const BIGNUM* r,
                        const BIGNUM* s) {
  if (key == nullptr || digest == nullptr || r == nullptr || s == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm2_verify",
                 key == nullptr      ? "key"
                 : digest == nullptr ? "digest"
                                     : "sig");
    return XCORE_ERR_ARG;
  }
  if (digestLen <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_sm2_verify", "digestLen");
    return XCORE_ERR_ARG;
  }
  EcPointPtr pub(xopl_sm2_pubPointOfEcKey(key));
  if (pub == nullptr) return XOPL_ERR_SM2_EC;
  return VerifyWithPoint(pub.get(), digest, digestLen, r, s);
}

int32_t xopl_sm2_verify_opl_byDigest_evp(EVP_PKEY* pubkey, const uint8_t* pDigestData,
                                         int32_t nDigestData, const uint8_t* pSignData,
                                         int32_t nSignData) {
  if (!ArgsOk("xopl_sm2_verify_opl_byDigest_evp", pubkey, pDigestData, nDigestData, pSignData,
              nSignData)) {
    return XCORE_ERR_ARG;
  }
  EcdsaSigPtr sig = DecodeDer(pSignData, nSignData);
  if (sig == nullptr) {
    xopl_def_printError();
    return XOPL_ERR_SM2_DER;
  }
  return VerifyWithKey(pubkey, pDigestData, nDigestData, ECDSA_SIG_get0_r(sig.get()),
                       ECDSA_SIG_get0_s(sig.get()));
}

int32_t xopl_sm2_verify_raw_byDigest_evp(EVP_PKEY* pubkey, int32_t nSignData,
                                         const uint8_t* pSignData, const uint8_t* pDigestData,
                                         int32_t nDigestData) {
  if (!ArgsOk("xopl_sm2_verify_raw_byDigest_evp", pubkey, pDigestData, nDigestData, pSignData,
              nSignData)) {
    return XCORE_ERR_ARG;
  }
  if (nSignData < 64) return XOPL_ERR_SM2_SIGLEN;
  bool first = g_rawReversedFirst;
  // Any failure of the first order, an out-of-range half included, leads to the second, whose code
  // is then returned. With the flag false and a signature that verifies only reversed, the second
  // try returns 0 and sets the flag, so the next signature starts reversed.
  if (VerifyRawOnce(pubkey, pSignData, first, pDigestData, nDigestData) == 0) return 0;
  int32_t ret = VerifyRawOnce(pubkey, pSignData, !first, pDigestData, nDigestData);
  if (ret == 0) g_rawReversedFirst = !first;
  return ret;
}

int32_t xopl_sm2_verify_byDigest_evp(EVP_PKEY* pubkey, const uint8_t* pDigestData,
                                     int32_t nDigestData, const uint8_t* pSignData,
                                     int32_t nSignData) {
  if (!ArgsOk("xopl_sm2_verify_byDigest_evp", pubkey, pDigestData, nDigestData, pSignData,
              nSignData)) {
    return XCORE_ERR_ARG;
  }
  return VerifyDigestAnyForm(pubkey, pDigestData, nDigestData, pSignData, nSignData);
}

int32_t xopl_sm2_verify_byData_evp(EVP_PKEY* pubkey, const uint8_t* id, int32_t idLen,
                                   const uint8_t* data, int32_t dataLen, const uint8_t* pSignData,
                                   int32_t nSignData) {
  if (!ArgsOk("xopl_sm2_verify_byData_evp", pubkey, data, dataLen, pSignData, nSignData)) {
    return XCORE_ERR_ARG;
  }
  uint8_t e[32];
  // The id and the public key go into the digest along with the data, so verification needs the
  // same id that was used for signing.
  int32_t ret = xopl_sm2_digest_withZ(id, data, e, pubkey, idLen, dataLen);
  if (ret < 0) return ret;
  return VerifyDigestAnyForm(pubkey, e, sizeof e, pSignData, nSignData);
}
