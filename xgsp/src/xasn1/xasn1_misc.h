// Questions about certificates given as DER bytes, one-line Base64 text or PEM.
#pragma once

#include <cstdint>

// The certificate text decoder: DER (first byte 0x30) is copied, Base64 text
// (first byte 'M') and PEM armour are decoded. Returns the DER length and a new
// buffer in *der that the caller frees with xcore_free; -210011 for text that is
// no certificate armour, the Base64 decoder's code for a bad text.
int32_t xasn1_cert_toDer(const uint8_t* cert, int32_t certLen, uint8_t** der);

// 201 (RSA) or 210 (EC key on the SM2 curve); else -210011.
int32_t xasn1_cert_getKeyType(const uint8_t* cert, int32_t certLen);

// 0 (no keyUsage, or digitalSignature and dataEncipherment), 1 (digitalSignature
// only: signing certificate), 2 (dataEncipherment only); else -210011.
int32_t xasn1_cert_getKeyUsageClass(const uint8_t* cert, int32_t certLen);
