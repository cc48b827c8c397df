// The installed CSPs and SM2 signature byte order (the SHA-2 provider switch is
// in xwcyt/cert_provider.h).
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xplat/capi.h"

// *list receives a new StringList of the CSP names in ANSI, in CryptoAPI's
// order; returns their number. An index whose lookup fails is reported and
// skipped; the same failure at two indexes in a row is reported and ends the
// list there. -10002 for a missing list.
int32_t xwcyt_misc_listProviders(StringList** list);
// A 64-byte r||s from CSP order: each 32-byte half reversed in place. Other
// lengths are left as they are. Returns length.
int32_t xwcyt_misc_reverseSm2Signature(uint8_t* signature, int32_t length);
