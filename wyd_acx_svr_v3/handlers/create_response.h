// The method dispatcher: runs the method named by the field "method" and
// writes its reply fields.
#pragma once

#include <cstdint>

#include "wyd_acx_svr_v3/http/param_list.h"
#include "xnet/bytechain.h"

inline constexpr char SVR_UUID[] = "7C2A91D4-5E3B-4f08-8A6D-1B94E0C37F25";
// The protocol's version text Xii_GetVersion answers (not the program's version).
inline constexpr char SVR_VERSION[] = "3.0.23";

// A method handler reads its fields with paramlist_find, stores its outcome in
// the DispatchState's lastError (0 or a negative code) and returns it.
using MethodHandler = int32_t (*)(ParamList* fields);

// reply holds "{" already; appends the method's fields and returns lastError.
// The caller adds "err" and closes the object.
int32_t CreateResponse(ByteChain* reply, ParamList* fields);
