// Certificates found by the back-ends (certitems, owned by the inventory
// list) and the self-contained certificate record (certinfo) that selection
// hands to signing and the DispatchState keeps as the selected certificate.
//
// Token records (xutil_skf_cert, xutil_pkcs11_cert) are reference-counted:
// each certitem and certinfo holding one took a reference and releases it
// through the record's own release function.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xplat/capi.h"

inline constexpr char WYD_TYPE_CSP[] = "CSP";
inline constexpr char WYD_TYPE_SKF[] = "SKF";
inline constexpr char WYD_TYPE_PKCS11[] = "PKCS11";
inline constexpr char WYD_ALG_RSA[] = "RSA";
inline constexpr char WYD_ALG_SM2[] = "SM2";

// The most certificates one selection handles.
inline constexpr int32_t WYD_MAX_CERTS = 128;

// One certificate as a back-end search found it.
struct wyd_acx_certitem {
  char type[16];       // "CSP", "SKF" or "PKCS11"
  char provider[256];  // the module path for tokens; empty for "CSP"
  char alg[16];        // "RSA", "SM2", or empty when the back-end did not tell
  // "CSP": a certificate context; "SKF": xutil_skf_cert*; "PKCS11":
  // xutil_pkcs11_cert*. One reference, owned by the item.
  void* backend;
};

// The release function of inventory lists: frees the backend by type, then the item.
void wyd_acx_certitem_free(void* item);

// 0 when a and b are the same certificate (issuer and serial number), 1 when
// not; WYD_ERR_ARG for a missing item or context, WYD_ERR_TYPE for an unknown type.
int32_t wyd_acx_certitem_compare(const wyd_acx_certitem* a, const wyd_acx_certitem* b);

// A new certificate context of the item (caller frees), or null.
PCCERT_CONTEXT wyd_acx_certitem_getContext(const wyd_acx_certitem* item);

// The certificate record. Texts are zero-terminated and zero-padded; DNs are
// UTF-8 X.500 text ("CN=..., O=..."). A record whose fill failed is all zero
// and holds no references. It is moved, never copied, while it holds any.
struct wyd_acx_certinfo {
  char type[16];
  char provider[512];
  char subjectDn[512];
  char subjectCn[512];
  char issuerDn[512];
  char issuerCn[512];
  char notBefore[64];  // UTC, YYYYMMDDhhmmss
  char notAfter[64];
  char alg[16];                // "RSA" or "SM2"
  char certB64[4096];          // standard Base64 of the DER, no line breaks
  PCCERT_CONTEXT certContext;  // one reference, owned
  void* tokenRecord;           // "SKF"/"PKCS11": one reference, owned
  xcore_release_fn releaseToken;
};

// Fills info from item, releasing what info held first. 0; WYD_ERR_ARG for a
// missing argument, WYD_ERR_TYPE for an unknown type, WYD_ERR_TOKEN_CERT when a token certificate
// does not parse, WYD_ERR_KEY_ALG when the key is neither RSA nor SM2 or not the item's
// alg. Every failure leaves info zero.
int32_t wyd_acx_certinfo_fromItem(const wyd_acx_certitem* item, wyd_acx_certinfo* info);

// Fills infos[i] from entry i of list (failed fills stay zero). Returns the
// number of entries; 0 for a missing list; WYD_ERR_TOO_MANY for more than 128 entries.
int32_t wyd_acx_certinfo_fromList(wyd_acx_certinfo* infos, const PtrList* list);

// A new heap record (xcore_free after release) holding info's contents; info
// is zeroed.
wyd_acx_certinfo* wyd_acx_certinfo_move(wyd_acx_certinfo* info);

// Frees the context, releases the token record and zeroes the record. 0, or
// WYD_ERR_ARG for a missing record.
int32_t wyd_acx_certinfo_release(wyd_acx_certinfo* info);

// Releases every record of an array of count records that holds a reference;
// the others are zero already (a record is filled, or all zero).
void wyd_acx_certinfo_releaseAll(wyd_acx_certinfo* infos, int32_t count);

// The value of the first "CN=" of dn into cn (512 bytes, zeroed first): up to
// the next '"' when quoted, else up to ',' or '+' or the end. 0; WYD_ERR_ARG for a
// missing argument; WYD_ERR_NO_CN for no CN, an empty value or an open quote.
int32_t wyd_acx_getCnFromDn(const char* dn, char* cn);

// Releases the DispatchState's selected certificate, frees it and clears the
// pointer. Nothing when none is selected.
void wyd_acx_releaseSelectedCert();
