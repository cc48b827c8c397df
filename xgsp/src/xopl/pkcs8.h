// Private keys from PKCS#8 PrivateKeyInfo, with our own reading of EC keys on
// the SM2 curve for when OpenSSL's conversion cannot take them.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

inline constexpr int32_t XOPL_ERR_PKCS8_FIELDS = -152701;   // fields not readable
inline constexpr int32_t XOPL_ERR_PKCS8_PARAM = -152702;    // parameter is not an OID
inline constexpr int32_t XOPL_ERR_PKCS8_NOT_SM2 = -152703;  // not EC on the SM2 curve

// 0 with a new key in *key, or a negative code. OpenSSL's conversion first,
// then the SM2 reading.
int32_t xopl_pkcs8_toPkey(const PKCS8_PRIV_KEY_INFO* p8, EVP_PKEY** key);
// 0 with a new EC key on the SM2 group in *key, or a negative code.
int32_t xopl_pkcs8_toSm2Pkey(const PKCS8_PRIV_KEY_INFO* p8, EVP_PKEY** key);
