// Handlers of the methods that prepare a signature: the resets, the
// certificate selections and the signing digest. Each reads its fields, stores
// its outcome in the DispatchState's lastError and returns it.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// Resets the page's state; signHashAlg becomes SHA-1 (Init), the digest named
// by algType (InitEx; SHA-1 when none, unchanged when unknown) or stays (Clean).
int32_t Xii_Init(ParamList* fields);
int32_t Xii_InitEx(ParamList* fields);
int32_t Xii_Clean(ParamList* fields);

// Select the certificate the next signature uses (oidName, oidval, algType;
// SN, algType; provName). -1001 for a missing field, -1011 for a value that is
// not URL-safe Base64, -1055 for an oidName outside "DN CN OU O U C", else the
// selection's code.
int32_t Xii_SelectCertByDn(ParamList* fields);
int32_t Xii_SelectCertBySn(ParamList* fields);
int32_t Xii_SelectCertByRdn(ParamList* fields);
int32_t Xii_SelectCertByCspProvider(ParamList* fields);

// Set signHashAlg from a digest index (Xii_SetAlgType) or name
// (Xii_SetSignHash). -1001 for a missing algType, -2035 for an unknown one.
int32_t Xii_SetAlgType(ParamList* fields);
int32_t Xii_SetSignHash(ParamList* fields);
