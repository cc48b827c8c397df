// Result codes of the engine and the request service: the codes that reach a
// reply's "err". One name per code; library codes (-10xxx and below) live in
// their modules and are mapped to these before they leave the engine.
#pragma once

#include <cstdint>

inline constexpr int32_t WYD_ERR_ARG = -1001;        // a missing or empty argument or field
inline constexpr int32_t WYD_ERR_TOO_MANY = -1003;   // more than 128 candidates; a result too long
inline constexpr int32_t WYD_ERR_NOT_FOUND = -1004;  // a back-end found no certificate
inline constexpr int32_t WYD_ERR_CANCELLED =
    -1005;                                          // the user cancelled a dialog; no validity text
inline constexpr int32_t WYD_ERR_SIGN = -1007;      // the token or CSP refused to sign
inline constexpr int32_t WYD_ERR_CODEPAGE = -1008;  // a text cannot be converted
inline constexpr int32_t WYD_ERR_ENCODE = -1010;    // Base64 encoding failed
inline constexpr int32_t WYD_ERR_DECODE = -1011;    // a text is not valid Base64
inline constexpr int32_t WYD_ERR_FILE = -1013;      // a file cannot be read or is empty
inline constexpr int32_t WYD_ERR_SIGNCTX = -1015;   // no memory for a CSP signing context
inline constexpr int32_t WYD_ERR_CERT_PARSE = -1016;        // a certificate cannot be parsed
inline constexpr int32_t WYD_ERR_SN_TEXT = -1031;           // a serial number text does not fit
inline constexpr int32_t WYD_ERR_PKCS11_PROVIDER = -1032;   // a PKCS#11 module path unreadable
inline constexpr int32_t WYD_ERR_PKCS11_NAMES = -1033;      // no PKCS#11 provider root
inline constexpr int32_t WYD_ERR_SKF_PROVIDER = -1034;      // an SKF module path unreadable
inline constexpr int32_t WYD_ERR_SKF_NAMES = -1035;         // no SKF provider root
inline constexpr int32_t WYD_ERR_360_SKF_PROVIDER = -1036;  // no "HS" module path
inline constexpr int32_t WYD_ERR_CSP_SEARCH = -1039;        // a CSP or store search failed
inline constexpr int32_t WYD_ERR_PIN = -1040;               // the SKF module refused the PIN
inline constexpr int32_t WYD_ERR_MODULE = -1041;            // a token module cannot be loaded
inline constexpr int32_t WYD_ERR_NOT_POST = -1051;          // the request is not a POST
inline constexpr int32_t WYD_ERR_NO_BLANK_LINE = -1052;     // no blank line after the headers
inline constexpr int32_t WYD_ERR_SERVER_IDENTITY = -1054;   // the service's TLS identity unloadable
inline constexpr int32_t WYD_ERR_OID_NAME = -1055;     // an attribute name outside "DN CN OU O U C"
inline constexpr int32_t WYD_ERR_FILE_DIALOG = -1056;  // the file dialog was cancelled
inline constexpr int32_t WYD_ERR_P7_ENCODE = -2001;    // a SignedData cannot be encoded
inline constexpr int32_t WYD_ERR_P7_CONTENT = -2003;   // no content in the SignedData
inline constexpr int32_t WYD_ERR_P7_CERT = -2004;      // no signer certificate in the SignedData
inline constexpr int32_t WYD_ERR_RDN = -2008;          // a subject attribute is absent
inline constexpr int32_t WYD_ERR_CSP_BIND = -2009;  // key not bound to a CSP context; digest error
inline constexpr int32_t WYD_ERR_CSP_2010 = -2010;  // CSP signing or digest error
inline constexpr int32_t WYD_ERR_CSP_2011 = -2011;  // CSP signing or digest error
inline constexpr int32_t WYD_ERR_CSP_2012 = -2012;  // CSP digest error
inline constexpr int32_t WYD_ERR_NOT_YET_VALID = -2025;   // certificate not yet valid
inline constexpr int32_t WYD_ERR_EXPIRED = -2026;         // certificate expired
inline constexpr int32_t WYD_ERR_DN_TEXT = -2031;         // a subject DN cannot be written
inline constexpr int32_t WYD_ERR_SN = -2032;              // a serial number cannot be read
inline constexpr int32_t WYD_ERR_KEY_ALG = -2034;         // key algorithm not allowed here
inline constexpr int32_t WYD_ERR_DIGEST = -2035;          // digest not supported
inline constexpr int32_t WYD_ERR_UNKNOWN_METHOD = -2036;  // no "method", or no such method
inline constexpr int32_t WYD_ERR_RDN_COUNT = -3004;   // attribute names and values differ in number
inline constexpr int32_t WYD_ERR_LOG_CREATE = -3009;  // the log cannot be made
inline constexpr int32_t WYD_ERR_NO_CERT = -3011;     // no certificate found or matching
// A token certificate cannot be parsed; the validity of the service's own
// certificate cannot be read.
inline constexpr int32_t WYD_ERR_TOKEN_CERT = -3013;
inline constexpr int32_t WYD_ERR_TYPE = -3021;          // unrecognised back-end type
inline constexpr int32_t WYD_ERR_HASH_KEY = -3030;      // the hash's digest does not suit the key
inline constexpr int32_t WYD_ERR_CSP_3031 = -3031;      // CSP hash signing error
inline constexpr int32_t WYD_ERR_NO_CN = -3032;         // no CN in a DN
inline constexpr int32_t WYD_ERR_SIGNER_TIME = -3612;   // signer outside its validity (300 s)
inline constexpr int32_t WYD_ERR_SIGNER_USAGE = -3613;  // signer not for signing (key usage)
inline constexpr int32_t WYD_ERR_SIGNER_LOAD = -3614;   // signer certificate cannot be loaded
