/*
 * Maps an OID text to a kid by scanning a fixed table from the top, and moves errors from
 * OpenSSL's per-thread queue to the log. The two jobs share no state.
 */
#include "xopl/def.h"

#include <openssl/err.h>

#include <cstring>

#include "xcore/log.h"

namespace {

struct OidRow {
  const char* oid;
  int32_t kid;
};

// Row order matters: lookups take the first row that matches.
constexpr OidRow kOidTable[] = {
    {"1.2.840.113549.2.5", XCORE_KID_MD5},
    {"1.3.14.3.2.26", XCORE_KID_SHA1},
    {"2.16.840.1.101.3.4.2.1", XCORE_KID_SHA256},
    {"2.16.840.1.101.3.4.2.2", XCORE_KID_SHA384},
    {"2.16.840.1.101.3.4.2.3", XCORE_KID_SHA512},
    {"1.2.156.10197.1.401", XCORE_KID_SM3},
    {"1.2.156.10197.1.401.1", XCORE_KID_SM3_OID1},
    {"1.2.840.113549.1.1.1", XCORE_KID_RSA},
    {"1.2.840.113549.1.1.5", XCORE_KID_SHA1_RSA},
    {"1.2.156.10197.1.301", XCORE_KID_SM2},
    {"1.2.156.10197.1.301.1", XCORE_KID_SM2_SIGN},
    {"1.2.156.10197.1.301.3", XCORE_KID_SM2_ENC},
    {"1.2.156.10197.1.501", XCORE_KID_SM3_SM2},
    {"1.2.156.10197.1.104", XCORE_KID_SM4},
    {"1.2.156.10197.1.104.1", XCORE_KID_SM4_ECB},
    {"1.2.156.10197.1.104.2", XCORE_KID_SM4_CBC},
    {"1.2.840.113549.3.4", XCORE_KID_RC4},
    {"1.2.840.113549.3.7", XCORE_KID_DES_EDE3_CBC},
    {"1.3.14.3.2.17", XCORE_KID_DES_EDE_ECB},
    {"2.16.840.1.101.3.4.1.41", XCORE_KID_AES256_ECB},
    {"2.16.840.1.101.3.4.1.42", XCORE_KID_AES256_CBC},
};

}  // namespace

int32_t xopl_def_printError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return 0;
  char text[256];
  // The text is cut to fit the buffer and always ends with a null, so a long message cannot
  // overrun it.
  ERR_error_string_n(code, text, sizeof text);
  XCORE_REPORT("\nOPENSSL ERROR: [%d] %s\n", static_cast<int32_t>(code), text);
  return static_cast<int32_t>(code);
}

int32_t xopl_def_oid2kid(const char* oid) {
  // An empty text would be a prefix of every row.
  if (oid == nullptr || *oid == '\0') return XOPL_ERR_UNKNOWN_OID;
  size_t len = std::strlen(oid);
  for (const OidRow& row : kOidTable) {
    // Comparing over oid's length lets a shortened text match, but not one longer than the row:
    // "1.2.156.10197.1.401.1" fails against "1.2.156.10197.1.401", where the row's ending null
    // meets a dot, and goes on to its own row.
    if (std::strncmp(row.oid, oid, len) == 0) return row.kid;
  }
  return XOPL_ERR_UNKNOWN_OID;
}
