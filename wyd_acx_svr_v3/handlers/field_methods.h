// Handlers of the certificate-field methods. Each reads certData (URL-safe
// Base64 of a certificate), stores the outcome in the DispatchState's
// lastError and returns it; on success the field's URL-safe Base64 stands in
// its DispatchState member. -1001 for a missing field; -1010, with the member
// emptied, when the encoded result does not fit the member; the engine's code
// otherwise.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// The subject DN as UTF-8 X.500 text, into certDn.
int32_t Xii_GetCertSubject(ParamList* fields);
// The serial number as upper-case hexadecimal text, into certSn.
int32_t Xii_GetSerialNumber(ParamList* fields);
// The first value of the subject attribute rdnName (letter case counts), into
// certRdn, which is emptied first.
int32_t Xii_GetCertSubjectInfo(ParamList* fields);
