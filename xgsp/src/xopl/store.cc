/*
 * Allocates a bare store and tears it down again, members before the struct that points at them,
 * ignoring null.
 */
#include "xopl/store.h"

#include "xcore/memory.h"

xopl_store* xopl_store_new() {
  return static_cast<xopl_store*>(xcore_malloc(sizeof(xopl_store)));
}

void xopl_store_free(xopl_store* store) {
  if (store == nullptr) return;
  EVP_PKEY_free(store->pKey);
  X509_free(store->pCert);
  xcore_free(store->pData1);
  xcore_free(store->pData2);
  xcore_free(store);
}
