// Algorithm ids (kid): one integer per algorithm across all modules.
#pragma once

#include <cstdint>

// Digests.
inline constexpr int32_t XCORE_KID_MD5 = 101;
inline constexpr int32_t XCORE_KID_SHA1 = 102;
inline constexpr int32_t XCORE_KID_SHA256 = 103;
inline constexpr int32_t XCORE_KID_SHA512 = 104;
inline constexpr int32_t XCORE_KID_SHA384 = 105;
inline constexpr int32_t XCORE_KID_MD5SHA1 = 108;  // MD5 and SHA-1 concatenated, 36 bytes
inline constexpr int32_t XCORE_KID_SM3 = 110;
inline constexpr int32_t XCORE_KID_SM3_OID1 = 111;  // 1.2.156.10197.1.401.1
// Keys and signature algorithms.
inline constexpr int32_t XCORE_KID_ANYKEY = 0;
inline constexpr int32_t XCORE_KID_RSA_KEY = 200;
inline constexpr int32_t XCORE_KID_RSA = 201;
inline constexpr int32_t XCORE_KID_SHA1_RSA = 202;
inline constexpr int32_t XCORE_KID_SM2 = 210;
inline constexpr int32_t XCORE_KID_SM2_SIGN = 211;
inline constexpr int32_t XCORE_KID_SM2_ENC = 212;
inline constexpr int32_t XCORE_KID_MD5_RSA = 601;
inline constexpr int32_t XCORE_KID_SHA1_RSA_ITEM = 602;
inline constexpr int32_t XCORE_KID_SHA256_RSA = 603;
inline constexpr int32_t XCORE_KID_SHA384_RSA = 604;
inline constexpr int32_t XCORE_KID_SHA512_RSA = 605;
inline constexpr int32_t XCORE_KID_SM3_SM2 = 610;
// Ciphers.
inline constexpr int32_t XCORE_KID_SM4 = 311;
inline constexpr int32_t XCORE_KID_SM4_ECB = 312;
inline constexpr int32_t XCORE_KID_SM4_CBC = 313;
inline constexpr int32_t XCORE_KID_DES_EDE_ECB = 322;
inline constexpr int32_t XCORE_KID_DES_EDE3_CBC = 323;
inline constexpr int32_t XCORE_KID_DES_EDE3_ECB = 324;
inline constexpr int32_t XCORE_KID_AES256_ECB = 332;
inline constexpr int32_t XCORE_KID_AES256_CBC = 333;
inline constexpr int32_t XCORE_KID_AES128_CBC = 335;
inline constexpr int32_t XCORE_KID_RC4 = 620;

inline constexpr int32_t XCORE_ERR_KEYALG_NAME = -110010;  // not a key algorithm name

// The key algorithm id of a filter name: 201 for "RSA", 210 for "SM2" (letter
// case ignored), 0 (any key) for a missing or empty name, XCORE_ERR_KEYALG_NAME otherwise.
int32_t xcore_keyAlgFromName(const char* name);
