// Field rules shared by the method handlers.
#pragma once

#include <string>

#include "wyd_acx_svr_v3/param_list.h"

// Verification, field and utility methods.

// The value of the field name, or null when it is missing or empty. The text
// stays owned by fields; handlers may map it in place (UrlSafeToBase64).
char* FilledField(const ParamList* fields, const char* name);

// Paths the user picked in the file dialog, kept until the service stops, so
// that reading them needs no further consent.
void RememberPickedPath(const std::string& path);
// True when path (exact text) was picked before.
bool WasPicked(const std::string& path);
