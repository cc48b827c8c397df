// A signer's key with its certificate, as the key store reader and the
// verifiers hand them over.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

#include "xcore/unique_free.h"

struct xopl_store {
  EVP_PKEY* pKey;  // may be null
  X509* pCert;
  // Owned buffers carried for callers; nothing in this library fills them.
  uint8_t* pData1;
  int32_t nData1;
  uint8_t* pData2;
  int32_t nData2;
};

// An empty, zero-filled store. Allocation failure ends the process (111).
xopl_store* xopl_store_new();
// Frees the key, the certificate, both buffers (xcore_free) and the store.
void xopl_store_free(xopl_store* store);

// Owner of a store from xopl_store_new.
using StoreOwner = UniqueFree<xopl_store, xopl_store_free>;
