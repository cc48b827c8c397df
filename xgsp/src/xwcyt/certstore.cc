/*
 * Collects signing certificates from the system stores and looks up a certificate in such a list.
 * xwcyt_certstore_findAll walks the store names in g_storeList and calls
 * xwcyt_certstore_findBySysStore for each, with all results going into one list. The list is
 * created on the first match and owns a duplicated context for each entry, so it outlives the
 * closed store.
 */
#include "xwcyt/certstore.h"

#include <cstring>
#include <string>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/capi.h"
#include "xwcyt/cert.h"

namespace {

// The ":"-separated names of the system stores searched; only ever "MY".
char g_storeList[256] = "MY";

}  // namespace

int32_t xwcyt_certstore_findBySysStore(const char* storeName, int32_t keyAlg, PtrList** list) {
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_certstore_findBySysStore", "retCerts");
    return XCORE_ERR_ARG;
  }
  if (storeName == nullptr || *storeName == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_certstore_findBySysStore", "strStoreName");
    return XCORE_ERR_ARG;
  }
  char16_t* wide = nullptr;
  bool converted = xcore_ansiToWide(storeName, &wide) >= 0;
  // Takes ownership before the result is looked at, so the buffer is freed on every path.
  Char16Owner wideName(wide);
  CertStoreOwner store(converted ? CertOpenSystemStoreW(0, wideName.get()) : nullptr);
  // An unopened store counts as empty, so a search over several stores goes on.
  if (store == nullptr) {
    XCORE_API_ERROR("CertOpenSystemStore");
    XCORE_REPORT("CertOpenSystemStore %s failed", storeName);
    return 0;
  }
  int32_t count = 0;
  PCCERT_CONTEXT cert = nullptr;
  // Each call frees the context passed in, so cert must not be freed here, and skipping with
  // continue leaks nothing.
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr) {
    if (keyAlg > 0 && xwcyt_cert_getKeyAlg(cert) != keyAlg) continue;
    if (xwcyt_cert_isSignCert(cert) != 1) continue;
    // Without a match *list stays as it was, possibly null.
    if (*list == nullptr) *list = xcore_ptrlist_new(xwcyt_cert_release);
    // The enumeration frees its own context on the next step, so the list needs its own reference.
    xcore_ptrlist_append(*list, const_cast<CERT_CONTEXT*>(CertDuplicateCertificateContext(cert)));
    ++count;
  }
  return count;
}

int32_t xwcyt_certstore_findAll(int32_t keyAlg, PtrList** list) {
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_certstore_findAll", "list");
    return XCORE_ERR_ARG;
  }
  std::string names = g_storeList[0] == '\0' ? "MY" : g_storeList;
  int32_t total = 0;
  size_t start = 0;
  // Splits at ":". For "MY" the end is 2 and the next start 3, past the size, so the loop stops
  // after one name.
  while (start <= names.size()) {
    size_t end = names.find(':', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    int32_t found = xwcyt_certstore_findBySysStore(name.c_str(), keyAlg, list);
    // Results of zero or below add nothing to the sum, so one failing store does not spoil it.
    if (found > 0) total += found;
    start = end + 1;
  }
  return total;
}

void xwcyt_certstore_resetStores() {
  std::strcpy(g_storeList, "MY");
}

// The element returned still belongs to the list; a caller that keeps it longer must duplicate it.
PCCERT_CONTEXT xwcyt_certlist_find(const PtrList* list, PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_certlist_find", "cert");
    return nullptr;
  }
  if (list == nullptr) return nullptr;  // a list not made yet is empty
  for (int32_t i = 0; i < xcore_list_count(list); ++i) {
    auto* element = static_cast<PCCERT_CONTEXT>(xcore_list_get(list, i));
    // The same pointer matches at once; otherwise issuer and serial number decide, so a separately
    // loaded copy is found too.
    if (element == cert || CertCompareCertificate(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                  element->pCertInfo, cert->pCertInfo)) {
      return element;
    }
  }
  return nullptr;
}
