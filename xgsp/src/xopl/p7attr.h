// Authenticated attributes of a SignerInfo: lookup by OID, messageDigest and
// signingTime.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr int32_t XOPL_ERR_ATTR_DECODE = -150126;   // attribute not decodable
inline constexpr int32_t XOPL_ERR_ATTR_OBJECT = -150127;   // attribute without object
inline constexpr int32_t XOPL_ERR_ATTR_VALUE = -150128;    // value not obtainable
inline constexpr int32_t XOPL_ERR_ATTR_NOVALUE = -150129;  // empty value set
inline constexpr int32_t XOPL_ERR_ATTR_MDLEN = -151316;    // messageDigest length differs
inline constexpr int32_t XOPL_ERR_ATTR_MD = -151317;       // messageDigest differs
inline constexpr int32_t XOPL_ERR_ATTR_ABSENT = -151318;   // messageDigest/signingTime absent

inline constexpr char XOPL_OID_MESSAGE_DIGEST[] = "1.2.840.113549.1.9.4";
inline constexpr char XOPL_OID_SIGNING_TIME[] = "1.2.840.113549.1.9.5";

// The first attribute whose OID text equals oid, as its complete TLV in a new
// buffer (xcore_free); returns its length, -1 when no attribute has that OID.
// attrs is one [0] or SET TLV of attribute SEQUENCEs, each with a definite
// length inside it, and nothing after it; anything else is -150126, as is an
// attribute before the match that does not decode.
int32_t xopl_p7_getAttribute(const uint8_t* attrs, int32_t attrsLen, const char* oid,
                             uint8_t** out);
// The messageDigest value in a new buffer (xcore_free); returns its length.
int32_t xopl_p7_getMessageDigest(int32_t attrsLen, const uint8_t* attrs, uint8_t** out);
// The signingTime as broken-down UTC; 0.
int32_t xopl_p7_getSigningTime(int32_t attrsLen, struct tm* out, const uint8_t* attrs);
