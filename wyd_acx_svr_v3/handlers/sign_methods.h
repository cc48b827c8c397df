// Handlers of the signature methods: over data (oriData), over a file's
// content or its digest (filePath), and over a digest the page made
// (oriData, algType index, SN, provName). Raw or PKCS#7 signatures go through
// Sign and SignHash, which leave signData and signCert in the DispatchState.
// Each stores its outcome in lastError and returns it: -1001 for a missing
// field, -2035 for an index outside 0 to 5, -1011 for a field that is not
// URL-safe Base64, -1008 for a path that cannot be converted, -1013 for a
// file that may not or cannot be read, else the engine's code.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

// Largest file Xii_FileSign and Xii_P7_FileSign take: they hold the whole file
// (and an attached signature carries it), so a larger one is refused with
// -1013 instead of exhausting memory. The file-hash methods read any size.
inline constexpr int32_t SVR_MAX_SIGNED_FILE = 512 * 1024 * 1024;

int32_t Xii_Sign(ParamList* fields);
int32_t Xii_P7_Sign(ParamList* fields);
int32_t Xii_FileSign(ParamList* fields);
int32_t Xii_P7_FileSign(ParamList* fields);
int32_t Xii_FileHashSign(ParamList* fields);
int32_t Xii_FileHashSignEx(ParamList* fields);
int32_t Xii_P7_FileHashSign(ParamList* fields);
int32_t Xii_P7_FileHashSignEx(ParamList* fields);
int32_t Xii_Sign_Hash(ParamList* fields);
int32_t Xii_P7_Sign_Hash(ParamList* fields);
