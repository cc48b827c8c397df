// SM2 (GM/T 0003) in software: the process-wide curve, keys from certificates
// and EC private keys, the Z value and e = SM3(Z || M), and verification of
// DER and raw r||s signatures.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

#include "xopl/digest.h"
#include "xopl/store.h"

inline constexpr int32_t XOPL_ERR_SM2_NOSIG = -10001;      // no signature object
inline constexpr int32_t XOPL_ERR_SM2_PARAM = -150401;     // curve parameter text
inline constexpr int32_t XOPL_ERR_SM2_BN = -150402;        // prime test, digest conversion
inline constexpr int32_t XOPL_ERR_SM2_EC = -150403;        // curve/point operation, public key
inline constexpr int32_t XOPL_ERR_SM2_KEYPAIR = -150405;   // private key does not match
inline constexpr int32_t XOPL_ERR_SM2_PUBPOINT = -150406;  // public point not readable
inline constexpr int32_t XOPL_ERR_SM2_DER = -150409;       // DER signature not decodable
inline constexpr int32_t XOPL_ERR_SM2_RANGE = -150410;     // r or s out of range, r + s = n
inline constexpr int32_t XOPL_ERR_SM2_VERIFY = -150412;    // signature does not verify
inline constexpr int32_t XOPL_ERR_SM2_SIGLEN = -150414;    // raw signature under 64 bytes

// The longest signer identity Z takes, in bytes (its input fits 256 bytes).
inline constexpr int32_t XOPL_SM2_MAX_ID = 62;

// An SM2 user identity; null or a length <= 0 means "1234567812345678".
struct xopl_sm2_id {
  const uint8_t* id;
  int32_t idLen;
};

// Curve state. init is idempotent; cleanup lets init build it again.
int32_t xopl_sm2_init();
void xopl_sm2_cleanup();

// 1 when the certificate's key algorithm is SM2 or any EC key, else 0.
int32_t xopl_x509cert_isSm2(X509* cert);
// Sets the certificate's public point on key, which must have the SM2 group.
int32_t xopl_sm2key_loadPubKey(X509* cert, EC_KEY* key);
// A new EC key on the SM2 group with the certificate's point; null on failure.
EVP_PKEY* xopl_key_new_fromCert(X509* cert);
// 0 when the SM2 private key in pkey belongs to the certificate, XOPL_ERR_SM2_KEYPAIR if not.
int32_t xopl_sm2key_setPubKey(X509* cert, EVP_PKEY* pkey);
// A new key from DER ECPrivateKey bytes on the SM2 group; null on failure.
EVP_PKEY* xopl_key_new_fromEcPrivateKey(const uint8_t* der, int32_t len);
// The public point's affine coordinates as new numbers (false on failure).
bool xopl_sm2_getPubKeyXY(EVP_PKEY* pkey, BIGNUM** x, BIGNUM** y);

// Z of the identity and the key's public point; returns 32.
int32_t xol_sm2_sm3_preprocess1(EVP_PKEY* pkey, int32_t idLen, const uint8_t* id, uint8_t out[32]);
// e = SM3(Z || data); returns 32.
int32_t xopl_sm2_digest_withZ(const uint8_t* id, const uint8_t* data, uint8_t out[32],
                              EVP_PKEY* pkey, int32_t idLen, int32_t dataLen);
// Starts a kid-110 facade digest and feeds Z; the caller's update and final
// then produce e. Makes store->pKey from store->pCert when it is missing.
int32_t xopl_sm3WithSm2_digest_init(xopl_store* store, xopl_evp_digest_ctx* ctx, const uint8_t* id,
                                    int32_t idLen);
// One-shot e through the streaming path; returns 32.
int32_t xopl_sm3WithSm2_digest(xopl_store* store, int32_t dataLen, const uint8_t* data,
                               const uint8_t* id, int32_t idLen, uint8_t* out, int32_t outSize);

// Verification; each returns 0 for a valid signature.
int32_t xopl_sm2_verify(EC_KEY* key, const uint8_t* digest, int32_t digestLen, const BIGNUM* r,
                        const BIGNUM* s);
// The signature must be exactly the DER of an ECDSA-Sig-Value (XOPL_ERR_SM2_DER when
// it is not).
int32_t xopl_sm2_verify_opl_byDigest_evp(EVP_PKEY* pubkey, const uint8_t* pDigestData,
                                         int32_t nDigestData, const uint8_t* pSignData,
                                         int32_t nSignData);
// Tries the process-wide preferred byte order first, then the other one.
int32_t xopl_sm2_verify_raw_byDigest_evp(EVP_PKEY* pubkey, int32_t nSignData,
                                         const uint8_t* pSignData, const uint8_t* pDigestData,
                                         int32_t nDigestData);
int32_t xopl_sm2_verify_byDigest_evp(EVP_PKEY* pubkey, const uint8_t* pDigestData,
                                     int32_t nDigestData, const uint8_t* pSignData,
                                     int32_t nSignData);
int32_t xopl_sm2_verify_byData_evp(EVP_PKEY* pubkey, const uint8_t* id, int32_t idLen,
                                   const uint8_t* data, int32_t dataLen, const uint8_t* pSignData,
                                   int32_t nSignData);
