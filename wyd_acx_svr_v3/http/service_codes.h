// Result codes of the request service. Codes that reach a reply have their
// one name in wyd_acx/src/codes.h; the field list's own code is here.
#pragma once

#include <cstdint>

#include "wyd_acx/src/codes.h"

inline constexpr int32_t SVR_ERR_DUPLICATE_FIELD = -110011;  // a field of that name exists already
