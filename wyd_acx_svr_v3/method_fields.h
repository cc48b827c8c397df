// Field rules shared by the method handlers.
#pragma once

#include "wyd_acx_svr_v3/param_list.h"

// Verification, field and utility methods.

// The value of the field name, or null when it is missing or empty. The text
// stays owned by fields; handlers may map it in place (UrlSafeToBase64).
char* FilledField(const ParamList* fields, const char* name);

