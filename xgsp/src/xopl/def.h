// The OID-to-kid table and the reporter for OpenSSL errors; the kids
// themselves are in xcore/kid.h.
#pragma once

#include <cstdint>

#include "xcore/kid.h"

// Result codes of the OpenSSL-based crypto module used across its files.
inline constexpr int32_t XOPL_ERR_NOT_SM2 = -150007;      // certificate is not SM2
inline constexpr int32_t XOPL_ERR_NOT_RSA = -150007;      // key is not RSA
inline constexpr int32_t XOPL_ERR_UNKNOWN_OID = -150050;  // OID or digest without a kid
inline constexpr int32_t XOPL_ERR_OID_TEXT = -152730;     // OID not convertible to text
inline constexpr int32_t XOPL_ERR_KEY_TYPE = -150052;     // key neither RSA nor EC

// Takes the oldest error off OpenSSL's queue and logs it as
// "\nOPENSSL ERROR: [%d] %s\n". Returns its code, 0 for an empty queue.
int32_t xopl_def_printError();

// The kid of the first OID row whose text begins with oid (compared over
// oid's own length), or XOPL_ERR_UNKNOWN_OID.
int32_t xopl_def_oid2kid(const char* oid);
