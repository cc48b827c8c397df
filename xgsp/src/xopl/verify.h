// Signature verification with a public key: RSA by public-key decryption and
// digest comparison, SM2 through the SM2 verifiers, chosen by key type.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "xopl/sm2.h"

inline constexpr int32_t XOPL_ERR_RSA_SIGLEN = -150044;       // length differs from the modulus
inline constexpr int32_t XOPL_ERR_DIGEST_MISMATCH = -150064;  // digest differs from the kid
inline constexpr int32_t XOPL_ERR_RSA_VERIFY = -150302;       // signature does not match
inline constexpr int32_t XOPL_ERR_RSA_DECRYPT = -150303;      // public-key decryption failed

// The crypto operations reached by the verifiers, chosen by key type.
struct xopl_engine_t {
  const char* name;
  int32_t (*rsa_verify_byData)(EVP_PKEY* key, int32_t* kid, const uint8_t* data, int32_t dataLen,
                               const uint8_t* sig, int32_t sigLen);
  int32_t (*rsa_verify_byDigest)(EVP_PKEY* key, int32_t* kid, const uint8_t* digest,
                                 int32_t digestLen, const uint8_t* sig, int32_t sigLen);
  int32_t (*sm2_verify_byData)(EVP_PKEY* key, const uint8_t* id, int32_t idLen, const uint8_t* data,
                               int32_t dataLen, const uint8_t* sig, int32_t sigLen);
  int32_t (*sm2_verify_byDigest)(EVP_PKEY* key, const uint8_t* digest, int32_t digestLen,
                                 const uint8_t* sig, int32_t sigLen);
};
extern const xopl_engine_t xopl_engine;

// RSA keys with the kid, EC keys with the identity (null: default identity).
int32_t xopl_pkey_verify_byData(EVP_PKEY* key, const xopl_sm2_id* id, int32_t* kid,
                                const uint8_t* data, int32_t dataLen, const uint8_t* sig,
                                int32_t sigLen);
int32_t xopl_pkey_verify_byDigest(EVP_PKEY* key, const uint8_t* digest, int32_t digestLen,
                                  const uint8_t* sig, int32_t sigLen);

// PKCS#1 v1.5 verification by decryption; kid is in/out (null: none given).
// The block must be 00 01, at least eight FF, 00, then exactly the DER
// DigestInfo of MD5 (NULL parameters) or SHA-1, SHA-256, SHA-384, SHA-512
// (NULL or no parameters) with the data's digest, or the bare digest. With a
// DigestInfo, a kid > 0 must name its digest (else XOPL_ERR_DIGEST_MISMATCH) and a kid given
// is set to it; a bare digest is of the kid given (101-105, else -150050), or
// SHA-1 when none is. Returns 0, XOPL_ERR_RSA_VERIFY when the block is none of these,
// XOPL_ERR_RSA_DECRYPT when the signature does not decrypt, or the argument and key codes.
int32_t xopl_rsa_verify_byData(EVP_PKEY* key, int32_t* kid, const uint8_t* data, int32_t dataLen,
                               const uint8_t* sig, int32_t sigLen);
// The same over a given digest, whose length a kid > 0 must have (else
// XOPL_ERR_DIGEST_MISMATCH); a bare digest must have a digest's length (16, 20, 32, 36 for MD5
// and SHA-1 together, 48 or 64).
int32_t xopl_rsa_verify_byDigest(EVP_PKEY* key, int32_t* kid, const uint8_t* digest,
                                 int32_t digestLen, const uint8_t* sig, int32_t sigLen);
