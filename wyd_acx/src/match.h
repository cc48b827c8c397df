// Matching inventory items against what a page names: a subject DN, some
// subject attributes, or a serial number. Matches are filled certinfo records
// moved into the caller's output.
#pragma once

#include <cstdint>

#include "wyd_acx/src/certinfo.h"
#include "xcore/list.h"

// Records of the items whose subject DN (UTF-8, at most 255 characters) holds
// the same attribute=value items as dn, in any order, letter case kept. Fills
// out (128 records) in list order; returns the count, WYD_ERR_NO_CERT for none, WYD_ERR_ARG
// for a missing or empty argument.
int32_t wyd_acx_findCertByDn(wyd_acx_certinfo* out, const PtrList* list, const char* dn);

// Records of the items whose subject has, for every position i of the
// comma-separated oidNames (system code page) and values, an attribute named
// oidNames[i] whose value contains values[i]. The count, WYD_ERR_NO_CERT for none,
// WYD_ERR_RDN_COUNT when the lists differ in length, WYD_ERR_ARG.
int32_t wyd_acx_findCertByRdn(const char* oidNames, const PtrList* list, const char* values,
                              wyd_acx_certinfo* out);

// The first item whose serial number, as hex of its big-endian bytes, equals
// hexSn in any letter case, each with or without one leading "00" (DER's sign
// byte, which people copying a serial often leave out): fills *out and
// returns the item's index; WYD_ERR_NO_CERT for none, WYD_ERR_ARG; a failed fill's
// code.
int32_t wyd_acx_findCertBySn(const PtrList* list, const char* hexSn, wyd_acx_certinfo* out);

// The serial number of cert as upper-case hex of its big-endian bytes into
// out (size bytes, zero-filled). Its length; WYD_ERR_SN when the serial cannot be
// read, WYD_ERR_SN_TEXT when the text does not fit (both reported).
int32_t wyd_acx_certHexSerial(PCCERT_CONTEXT cert, char* out, int32_t size);
