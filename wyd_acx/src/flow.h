// The orchestration between the method handlers and the engine: selecting a
// certificate (search, match, chooser) and signing with the PIN flow. Results
// land in the DispatchState; each returns 0 or a negative code, which the
// calling handler stores as lastError.
//
// algFilter is null/empty (any key), "RSA" or "SM2". Every dialog goes
// through the engine's current UI (wyd_acx/src/ui.h).
#pragma once

#include <cstdint>

#include "wyd_acx/src/certinfo.h"

// Signing modes of Sign and SignHash.
inline constexpr int32_t WYD_SIGN_RAW = 0;
inline constexpr int32_t WYD_SIGN_P7_ATTACHED = 1;
inline constexpr int32_t WYD_SIGN_P7_DETACHED = 2;

// Each selection releases the previous one first; on success the selected
// certificate, signCert (URL-safe) and the validity texts are set. The
// chooser opens when several certificates qualify (WYD_ERR_CANCELLED on cancel).
int32_t SelectCertFromAll(const char* algFilter);
// oidName "DN" (any case): subject DN equal to value; otherwise the subject
// attributes named by the comma list oidName contain the values of value.
int32_t SelectCertByDn(const char* value, const char* algFilter, const char* oidName);
int32_t SelectCertByRdn(const char* value, const char* algFilter, const char* oidName);
// The first certificate whose serial number is hexSn; never the chooser.
int32_t SelectCertBySn(const char* hexSn, const char* algFilter);
// A certificate of a CSP whose name contains one of the ":"-separated cspNames.
int32_t SelectCertByProvider(const char* cspNames);
// The chooser over records[0..count): the chosen record is moved into the
// DispatchState. WYD_ERR_CANCELLED on cancel or an index outside the records.
int32_t SelectCertFromList(wyd_acx_certinfo* records, int32_t count);

// Signs len bytes of data in mode type with the selected certificate, or one
// found now (chooser when several). Asks the PIN for a token key, the user's
// consent for a key that needs no PIN. Always releases the selection.
int32_t Sign(const uint8_t* data, const char* algFilter, int32_t len, int32_t type);

// Signs a hash (standard Base64 text of len characters, made with digestId)
// in mode 0 or 2 with the certificate of serial sn, of the CSPs cspNames, or
// chosen from all. Never uses an earlier selection, and releases its own.
int32_t SignHash(const char* hashB64, const char* sn, int32_t len, int32_t digestId,
                 const char* cspNames, int32_t type);

// certValidFrom/certValidTo of the DispatchState from the selected
// certificate (YYYYMMDDhhmmss, UTC). 0; WYD_ERR_CANCELLED with no selection, or with an
// empty end of validity (the texts then stay as they were).
int32_t SetCertValidityTexts();
