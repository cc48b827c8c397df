// Handlers of the digest methods: the digest of a file (filePath) or of data
// (oriData), with signHashAlg or the digest of algType (a name for the file,
// an index for data). The URL-safe Base64 digest lands in the DispatchState's
// hashData. Each stores its outcome in lastError and returns it: -1001 for a
// missing field, -2035 for an index outside 0 to 5, -1011 for a field that is
// not URL-safe Base64, -1008 for a path that cannot be converted, -1013 for a
// file that may not or cannot be read, else the digest's code.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"

int32_t Xii_CreatHash(ParamList* fields);
int32_t Xii_CreatHashEx(ParamList* fields);
int32_t Xii_CreateHashData(ParamList* fields);
int32_t Xii_CreateHashDataEx(ParamList* fields);
