// Certificates as OpenSSL objects: loading, key type, validity, key usage and
// signature verification with the certificate's key.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

#include "xopl/sm2.h"

inline constexpr int32_t XOPL_ERR_CERT_DATE = -150004;   // a date not readable
inline constexpr int32_t XOPL_ERR_KEYUSAGE = -150102;    // no readable keyUsage
inline constexpr int32_t XOPL_ERR_CERT_NOKEY = -150203;  // no usable public key

// Base64 (first byte 'M'), DER (0x30) or PEM. A prepared certificate, or null.
X509* xopl_x509cert_load(int32_t length, const uint8_t* bytes);
// Caches the SHA-1 fingerprint in the object.
int32_t xopl_x509cert_init(X509* pX509);
int32_t xopl_x509cert_isRsa(X509* cert);

// UTCTime or GeneralizedTime to a broken-down UTC time; 0 or -1.
int32_t xopl_asn1time_toTm(const ASN1_TIME* time, struct tm* out);
// Both dates as local times.
int32_t xopl_x509cert_getValidity(struct tm* notBefore, X509* cert, struct tm* notAfter);
// 1 when valid now within the tolerance (seconds), else 0.
int32_t xopl_x509cert_checkTime(X509* cert, int64_t tolerance);
// Copies the keyUsage bit string (out has room for 2 bytes); returns 1 or 2.
int32_t xopl_x509cert_getKeyUsage(X509* cert, uint8_t* out);

// kid: in/out digest id for RSA, or null. id: SM2 identity option, or null.
int32_t xopl_x509cert_verify_byData(X509* cert, const xopl_sm2_id* id, int32_t* kid,
                                    const uint8_t* data, int32_t dataLen, const uint8_t* sig,
                                    int32_t sigLen);
int32_t xopl_x509cert_verify_byDigest(X509* cert, const uint8_t* digest, int32_t digestLen,
                                      const uint8_t* sig, int32_t sigLen);
