// Our SM4 plugged into OpenSSL's cipher interface under private NIDs, so that
// the cipher facade drives it like any OpenSSL cipher.
#pragma once

#include <openssl/evp.h>

inline constexpr int XOPL_NID_SM4_ECB = 1000;
inline constexpr int XOPL_NID_SM4_CBC = 1001;

// Static methods, made on first use and never freed. Block 16, key 16; CBC
// takes a 16-byte IV and leaves the last ciphertext block in the context's IV.
const EVP_CIPHER* xopl_evp_sm4_ecb();
const EVP_CIPHER* xopl_evp_sm4_cbc();
