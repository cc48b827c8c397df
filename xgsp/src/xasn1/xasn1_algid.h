// Algorithm ids (kid) shared by the whole library, and the pre-encoded
// AlgorithmIdentifiers and other constant TLVs the encoders use.
#pragma once

#include <cstdint>

#include "xasn1/xasn1_item.h"

inline constexpr int32_t XASN1_KID_MD5 = 101;
inline constexpr int32_t XASN1_KID_SHA1 = 102;
inline constexpr int32_t XASN1_KID_SHA256 = 103;
inline constexpr int32_t XASN1_KID_SHA512 = 104;
inline constexpr int32_t XASN1_KID_SHA384 = 105;
inline constexpr int32_t XASN1_KID_SM3 = 110;
inline constexpr int32_t XASN1_KID_RSA = 201;
inline constexpr int32_t XASN1_KID_SM2 = 210;      // EC public key on the SM2 curve
inline constexpr int32_t XASN1_KID_SM2_SIG = 211;  // SM2 signature
inline constexpr int32_t XASN1_KID_MD5_RSA = 601;
inline constexpr int32_t XASN1_KID_SHA1_RSA = 602;
inline constexpr int32_t XASN1_KID_SHA256_RSA = 603;
inline constexpr int32_t XASN1_KID_SHA384_RSA = 604;
inline constexpr int32_t XASN1_KID_SHA512_RSA = 605;

// The static AlgorithmIdentifier of kid (isTlv 1, universal), or null. Never
// freed or changed.
const xasn1_item* xasn1_item_getByKid(int32_t kid);

// Further constant TLVs (isTlv 1, universal).
extern const xasn1_item xasn1_item_version1;       // INTEGER 1
extern const xasn1_item xasn1_item_oidData;        // 1.2.840.113549.1.7.1
extern const xasn1_item xasn1_item_oidSignedData;  // 1.2.840.113549.1.7.2
extern const xasn1_item xasn1_item_oidKeyUsage;    // 2.5.29.15
