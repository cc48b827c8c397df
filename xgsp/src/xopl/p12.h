// PKCS#12 key stores: the private key and the certificate that belongs to it,
// read by walking the PFX ourselves so that SM2 keys load like RSA ones.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdint>

#include "xopl/store.h"

inline constexpr int32_t XOPL_ERR_P12 = -152103;  // MAC wrong or a part not readable

// The PKCS#12 of Base64 text, or null; the caller frees it with PKCS12_free.
PKCS12* xopl_p12_fromBase64(const char* text, int32_t textLen);

// 0 with the key and the certificate matching it (the certificate may be
// null). On failure both are null and nothing is left allocated.
int32_t xopl_p12_parse(PKCS12* p12, const char* password, EVP_PKEY** key, X509** cert);

// A store owning the key and its prepared certificate, or null.
xopl_store* xopl_store_new_fromP12(PKCS12* p12, const char* password);
