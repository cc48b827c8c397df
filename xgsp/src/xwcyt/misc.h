// The installed CSPs, SM2 signature byte order and the SHA-2 provider switch.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xplat/capi.h"

inline constexpr char XWCYT_ENHANCED_AES_PROVIDER[] =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";

// *list receives a new StringList of the CSP names in ANSI, in CryptoAPI's
// order; returns their number.
int32_t xwcyt_misc_listProviders(StringList** list);
// A 64-byte r||s from CSP order: each 32-byte half reversed in place. Other
// lengths are left as they are. Returns length.
int32_t xwcyt_misc_reverseSm2Signature(uint8_t* signature, int32_t length);
// 1 when the CSP holding the certificate's key has "Microsoft" in its name.
int32_t xwcyt_cert_isMicrosoftProvider(PCCERT_CONTEXT cert);
// Points the certificate's key-provider link at the Enhanced RSA and AES
// provider (type 24), which knows the SHA-2 digests; a store keeps the change.
int32_t xwcyt_cert_setProvider(PCCERT_CONTEXT cert);
