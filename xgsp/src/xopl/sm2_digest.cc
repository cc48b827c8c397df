// Z (the digest of the signer's identity and public key, GM/T 0003.2 with the
// default identity of GM/T 0009) and e = SM3(Z || M).
#include <openssl/ec.h>

#include <cstring>

#include "sm/sm3.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/sm2.h"
#include "xopl/sm2_curve.h"

namespace {

constexpr uint8_t kDefaultId[] = "1234567812345678";
// The array has 17 bytes because of the terminating zero, which must stay out of the hash, so the
// length is 16.
constexpr int32_t kDefaultIdLen = 16;

// Replaces pointer and length together, so a null id with a positive length and a real pointer
// with length 0 both end as the 16-byte default.
void DefaultId(const uint8_t*& id, int32_t& idLen) {
  if (id == nullptr || idLen <= 0) {
    id = kDefaultId;
    idLen = kDefaultIdLen;
  }
}

}  // namespace

int32_t xol_sm2_sm3_preprocess1(EVP_PKEY* pkey, int32_t idLen, const uint8_t* id, uint8_t out[32]) {
  if (pkey == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xol_sm2_sm3_preprocess1", pkey == nullptr ? "pkey" : "out");
    return XCORE_ERR_ARG;
  }
  DefaultId(id, idLen);
  // The input buffer holds 2 length bytes, the identity, 128 curve bytes and 64 point bytes: 2 +
  // 62 + 128 + 64 = 256 fills it exactly, and a longer identity would overrun it.
  if (idLen > XOPL_SM2_MAX_ID) return XCORE_ERR_BUFSIZE;

  const xopl_sm2_curve_t* curve = xopl_sm2_curve();
  EcPointPtr point(xopl_sm2_pubPointOf(pkey));
  uint8_t xy[65];
  // An uncompressed point is one form byte and two 32-byte coordinates, so a length other than 65
  // counts as failure.
  if (curve == nullptr || point == nullptr ||
      EC_POINT_point2oct(curve->group, point.get(), POINT_CONVERSION_UNCOMPRESSED, xy, sizeof xy,
                         curve->ctx) != sizeof xy) {
    return XOPL_ERR_SM2_PUBPOINT;
  }

  // ENTL || ID || a || b || Gx || Gy || xA || yA
  uint8_t input[256];
  size_t pos = 0;
  // ENTL counts bits and is stored big-endian: 16 bytes give 128, stored as 00 80, and 62 bytes
  // give 496, stored as 01 F0.
  uint32_t entl = static_cast<uint32_t>(idLen) * 8;
  input[pos++] = static_cast<uint8_t>(entl >> 8);
  input[pos++] = static_cast<uint8_t>(entl);
  std::memcpy(input + pos, id, static_cast<size_t>(idLen));
  pos += static_cast<size_t>(idLen);
  std::memcpy(input + pos, curve->zParams, sizeof curve->zParams);
  pos += sizeof curve->zParams;
  // Skips the leading form byte, since Z covers just xA and yA.
  std::memcpy(input + pos, xy + 1, 64);
  pos += 64;
  sm3_digest(out, input, static_cast<int32_t>(pos));
  return SM3_DIGEST_LENGTH;
}

int32_t xopl_sm2_digest_withZ(const uint8_t* id, const uint8_t* data, uint8_t out[32],
                              EVP_PKEY* pkey, int32_t idLen, int32_t dataLen) {
  if (data == nullptr || out == nullptr || pkey == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm2_digest_withZ",
                 data == nullptr  ? "data"
                 : out == nullptr ? "out"
                                  : "pkey");
    return XCORE_ERR_ARG;
  }
  if (dataLen <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_sm2_digest_withZ", "dataLen");
    return XCORE_ERR_ARG;
  }
  uint8_t z[SM3_DIGEST_LENGTH];
  int32_t ret = xol_sm2_sm3_preprocess1(pkey, idLen, id, z);
  // Success is the positive length 32 and the error codes are negative, so the test is for ret < 0
  // and not for nonzero.
  if (ret < 0) return ret;
  // SM3 over Z followed by the message, without copying the message.
  sm3_context ctx;
  sm3_init(&ctx);
  sm3_update(&ctx, z, sizeof z);
  sm3_update(&ctx, data, dataLen);
  sm3_final(&ctx, out);
  return SM3_DIGEST_LENGTH;
}

int32_t xopl_sm3WithSm2_digest_init(xopl_store* store, xopl_evp_digest_ctx* ctx, const uint8_t* id,
                                    int32_t idLen) {
  if (store == nullptr || store->pCert == nullptr || ctx == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm3WithSm2_digest_init",
                 store == nullptr          ? "pStore"
                 : store->pCert == nullptr ? "pStore->pCert"
                                           : "ctx");
    return XCORE_ERR_ARG;
  }
  DefaultId(id, idLen);
  int32_t ret = xopl_x509cert_isSm2(store->pCert);
  if (ret != 1) {
    XCORE_REPORT("xopl_x509cert_isSm2 fail %d", ret);
    return XOPL_ERR_NOT_SM2;
  }
  // The new key stays in the store and is reused by later calls. It is null when the certificate's
  // point is not on the SM2 curve, for example with a P-256 certificate, which passes the check
  // above; xol_sm2_sm3_preprocess1 then returns XCORE_ERR_ARG.
  if (store->pKey == nullptr) store->pKey = xopl_key_new_fromCert(store->pCert);

  ret = xopl_evp_digest_init(ctx);
  if (ret != 0) {
    XCORE_REPORT("xopl_evp_digest_init fail %d", ret);
    return ret;
  }
  uint8_t z[SM3_DIGEST_LENGTH];
  ret = xol_sm2_sm3_preprocess1(store->pKey, idLen, id, z);
  if (ret < 0) {
    XCORE_REPORT("xol_sm2_sm3_preprocess1 fail %d", ret);
    return ret;
  }
  // Z has to enter the digest before any message byte, because e is the hash of Z followed by the
  // message.
  ret = xopl_evp_digest_update(ctx, z, sizeof z);
  if (ret != 0) {
    XCORE_REPORT("xopl_sm3WithSm2_digest_update fail %d", ret);
    return ret;
  }
  return 0;
}

int32_t xopl_sm3WithSm2_digest(xopl_store* store, int32_t dataLen, const uint8_t* data,
                               const uint8_t* id, int32_t idLen, uint8_t* out, int32_t outSize) {
  if (store == nullptr || data == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm3WithSm2_digest",
                 store == nullptr  ? "pStore"
                 : data == nullptr ? "data"
                                   : "out");
    return XCORE_ERR_ARG;
  }
  // A bad length gives XCORE_ERR_BUFSIZE here, while xopl_sm2_digest_withZ answers a bad dataLen
  // with XCORE_ERR_ARG.
  if (dataLen <= 0 || outSize <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_sm3WithSm2_digest",
                 dataLen <= 0 ? "dataLen" : "outSize");
    return XCORE_ERR_BUFSIZE;
  }
  DigestCtxOwner ctx(xopl_evp_digest_new(XCORE_KID_SM3));
  if (ctx == nullptr) return XOPL_ERR_DIGEST_KID;
  int32_t ret = xopl_sm3WithSm2_digest_init(store, ctx.get(), id, idLen);
  // Each step runs only while ret is 0, so the first error is what the caller gets; on success the
  // value comes from the final step.
  if (ret == 0) ret = xopl_evp_digest_update(ctx.get(), data, dataLen);
  if (ret == 0) ret = xopl_evp_digest_final(ctx.get(), out, outSize);
  return ret;
}
