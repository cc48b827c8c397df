/*
 * Sends a signature check to the RSA or the SM2 verifier that suits the key. Both entry points
 * read the key's base id and call through the constant table xopl_engine, and the verifier's
 * result goes back to the caller unchanged. A key of another type gives XOPL_ERR_KEY_TYPE.
 */
#include "xopl/verify.h"

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xopl/def.h"

// Filled by position. The two RSA members have the same function type, so swapping them would
// still compile.
const xopl_engine_t xopl_engine = {
    "standard engine",          xopl_rsa_verify_byData,       xopl_rsa_verify_byDigest,
    xopl_sm2_verify_byData_evp, xopl_sm2_verify_byDigest_evp,
};

int32_t xopl_pkey_verify_byData(EVP_PKEY* key, const xopl_sm2_id* id, int32_t* kid,
                                const uint8_t* data, int32_t dataLen, const uint8_t* sig,
                                int32_t sigLen) {
  if (key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_pkey_verify_byData", "key");
    return XCORE_ERR_ARG;
  }
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      return xopl_engine.rsa_verify_byData(key, kid, data, dataLen, sig, sigLen);
    case EVP_PKEY_EC:
      // A missing identity becomes null with length 0. kid is left untouched for EC keys.
      return xopl_engine.sm2_verify_byData(key, id == nullptr ? nullptr : id->id,
                                           id == nullptr ? 0 : id->idLen, data, dataLen, sig,
                                           sigLen);
    default:
      return XOPL_ERR_KEY_TYPE;
  }
}

int32_t xopl_pkey_verify_byDigest(EVP_PKEY* key, const uint8_t* digest, int32_t digestLen,
                                  const uint8_t* sig, int32_t sigLen) {
  if (key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_pkey_verify_byDigest", "key");
    return XCORE_ERR_ARG;
  }
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      // This entry takes no kid, so none limits the digest.
      return xopl_engine.rsa_verify_byDigest(key, nullptr, digest, digestLen, sig, sigLen);
    case EVP_PKEY_EC:
      return xopl_engine.sm2_verify_byDigest(key, digest, digestLen, sig, sigLen);
    default:
      return XOPL_ERR_KEY_TYPE;
  }
}
