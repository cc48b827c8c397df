// Handlers of the methods that read parts of a PKCS#7 SignedData sent as p7Data
// (URL-safe Base64). Each stores the outcome in the DispatchState's lastError
// and returns it; -1001 for a missing p7Data, the engine's code on failure.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// The signer certificate's URL-safe Base64 into p7CertData.
int32_t Xii_P7_GetCert(ParamList* fields);
// The URL-safe Base64 of the content, up to its first zero byte, into
// p7OriData. Empty content: lastError 0 (the length failure line is logged)
// and no text.
int32_t Xii_P7_GetOriData(ParamList* fields);
// The same into p7B64OriData; empty content is 0 with nothing logged.
int32_t Xii_P7_GetB64OriData(ParamList* fields);
