// The certificate inventory: every back-end's signing certificates in one
// list of wyd_acx_certitem (release function wyd_acx_certitem_free), in the
// chooser's order: SKF modules, the "HS" SKF module, the certificate store and
// CSPs, PKCS#11 modules. A list pointer that is still null is created with the
// first certificate appended; the caller frees the list.
//
// algFilter is null, empty, "RSA" or "SM2" (any letter case); null or empty
// means any key.
#pragma once

#include <cstdint>

#include "xcore/list.h"

// Every back-end, duplicates removed (the first occurrence stays). The count
// left; WYD_ERR_NO_CERT when no back-end found anything. Back-end failures are logged
// and skipped.
int32_t wyd_acx_getAllSignCerts(const char* algFilter, PtrList** list);

// One back-end by type ("CSP" when null or empty, "SKF", "PKCS11"): name is
// the module path for tokens, the ":"-separated CSP name fragments (or null)
// for "CSP". The search's result; WYD_ERR_TYPE for an unknown type.
int32_t wyd_acx_getSignCertsByType(const char* algFilter, const char* type, const char* name,
                                   PtrList** list);

// The store ("MY", plus the built-in token CSPs unless RSA is asked for), or
// only the CSPs matching cspNames when given. Items appended (0 when the
// filter skipped all); WYD_ERR_NOT_FOUND when nothing was found; WYD_ERR_CSP_SEARCH when the last
// search failed.
int32_t wyd_acx_getCSPSignCert(const char* cspNames, const char* algFilter, PtrList** list);

// The sign certificates of an SKF module. Items appended; WYD_ERR_ARG for a missing
// path, WYD_ERR_MODULE when the module does not load, WYD_ERR_NOT_FOUND when enumeration fails.
int32_t wyd_acx_getSKFSignCert(const char* modulePath, const char* algFilter, PtrList** list);

// The RSA sign certificates of a PKCS#11 module. Items appended; WYD_ERR_KEY_ALG for
// an "SM2" filter, WYD_ERR_ARG, WYD_ERR_MODULE, WYD_ERR_NOT_FOUND as for SKF.
int32_t wyd_acx_getP11SignCert(const char* algFilter, const char* modulePath, PtrList** list);

// Removes later occurrences of the same certificate (issuer and serial, as
// wyd_acx_certitem_compare), releasing them; the first occurrence stays. The
// new count; WYD_ERR_ARG for a missing or empty list.
int32_t wyd_acx_removeDuplicateCerts(PtrList* list);
