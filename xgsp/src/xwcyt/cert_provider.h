// The CSP that holds a certificate's key, and the switch to the provider that
// knows the SHA-2 digests.
#pragma once

#include <cstdint>

#include "xplat/capi.h"

// 1 when the CSP holding the certificate's key has "Microsoft" in its name.
int32_t xwcyt_cert_isMicrosoftProvider(PCCERT_CONTEXT cert);
// Points the certificate's key-provider link at MS_ENH_RSA_AES_PROV_A
// (type 24), which knows the SHA-2 digests; a store keeps the change.
int32_t xwcyt_cert_setProvider(PCCERT_CONTEXT cert);
