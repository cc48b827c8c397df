// Questions about certificates given as DER bytes, one-line Base64 text or PEM.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_cursor.h"

// The certificate text decoder: DER (first byte 0x30) is copied, Base64 text
// (first byte 'M') and PEM armour are decoded. Returns the DER length and a new
// buffer in *der that the caller frees with xcore_free; -10002 for a missing
// argument; XASN1_ERR_CERT for text that is no certificate armour or decodes to
// nothing; the Base64 decoder's code for a bad text.
int32_t xasn1_cert_toDer(const uint8_t* cert, int32_t certLen, uint8_t** der);

// The content of the tbsCertificate of the DER certificate at der, in *tbs
// (pointing into der). The certificate must be a SEQUENCE of tbsCertificate
// (SEQUENCE), signatureAlgorithm (SEQUENCE) and signatureValue (BIT STRING)
// and nothing more; bytes after it within derLen are not looked at. Returns 0,
// -10002 for a missing argument, or the cursor's code.
int32_t xasn1_cert_getTbs(const uint8_t* der, int32_t derLen, xasn1_cursor* tbs);

// The key type of a certificate (DER, Base64 or PEM) from the AlgorithmIdentifier
// of its subjectPublicKeyInfo (the seventh child of tbsCertificate, so the
// version field must be present): 201 (rsaEncryption with NULL parameters) or
// 210 (EC key on the SM2 curve); -10002 for a missing argument; else XASN1_ERR_CERT,
// with the failed reading step logged.
int32_t xasn1_cert_getKeyType(const uint8_t* cert, int32_t certLen);

// The key-usage class of a certificate (DER, Base64 or PEM) from its first
// keyUsage extension: 0 (no keyUsage, or digitalSignature and
// dataEncipherment), 1 (digitalSignature only: signing certificate), 2
// (dataEncipherment only); -10002 for a missing argument; else XASN1_ERR_CERT (no
// extensions, neither bit, or a reading failure, which is logged).
int32_t xasn1_cert_getKeyUsageClass(const uint8_t* cert, int32_t certLen);
