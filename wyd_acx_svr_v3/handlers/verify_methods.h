// Handlers of the verification methods: Xii_Verify (a raw signature) and
// Xii_P7_Verify (a PKCS#7 SignedData). Both store the outcome in the
// DispatchState's lastError and return it: 0 only for a good signature by a
// signer certificate fit for signing.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// Fields: oriData (URL-safe Base64 of the data, used up to its first zero
// byte), certData (URL-safe Base64 of the certificate), signData (URL-safe
// Base64 of the signature). -1001 for a missing field, -1011 for bad oriData,
// the Base64 decoder's code for bad signData, else scp_vs_Verify's result.
int32_t Xii_Verify(ParamList* fields);
// Fields: isDetached ("1": the SignedData embeds no content), oriData, p7Data
// (URL-safe Base64 of the SignedData). Codes as Xii_Verify, the verification's
// from scp_vs_pkcs7Verify or scp_vs_pkcs7DetachVerify.
int32_t Xii_P7_Verify(ParamList* fields);
