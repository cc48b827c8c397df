/*
 * Searches three kinds of back-end for certificates and adds one item per accepted hit to a list
 * that all the searches share. Each search gathers raw hits in a temporary list, takes a reference
 * for every item it appends and then frees the temporary list, so the items outlive it. The
 * by-type entry runs one search and hands back its result. The search over all back-ends runs them
 * in a fixed order, logs failures and then removes twins, so that order decides which twin
 * survives.
 */
#include "wyd_acx/src/inventory.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/provider.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/watched_stat.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"
#include "xwcyt/cert.h"
#include "xwcyt/certstore.h"

namespace {

// The token CSPs searched beside the store unless only RSA keys are wanted.
constexpr char kBuiltinCsps[] =
    "Safesign CSP Version 1.0:Entersafe InterPass3000 CSP v1.0 FOR HOLVEN:"
    "Excelsecu CSP FOR HOLVEN";

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// False for a null or empty filter, so callers that treat "no filter" as a match must test IsEmpty
// as well.
bool FilterIs(const char* algFilter, const char* alg) {
  return !IsEmpty(algFilter) && xcore_equalsNoCase(algFilter, alg);
}

// With a filter, a key of either kind passes only when the filter names it.
bool Skipped(const char* algFilter, bool isSm2, bool isRsa) {
  if (IsEmpty(algFilter)) return false;
  // A key of neither kind fails both tests and is kept under any filter, while a filter such as
  // "DSA" drops both SM2 and RSA keys.
  if (isSm2 && !FilterIs(algFilter, WYD_ALG_SM2)) return true;
  if (isRsa && !FilterIs(algFilter, WYD_ALG_RSA)) return true;
  return false;
}

// Takes over the reference behind backend: the caller must have acquired it beforehand, as none is
// added here.
void Append(PtrList** list, const char* type, const char* provider, const char* alg,
            void* backend) {
  auto* item = static_cast<wyd_acx_certitem*>(xcore_malloc(sizeof(wyd_acx_certitem)));
  std::memcpy(item->type, type, strnlen(type, sizeof item->type - 1));
  std::memcpy(item->provider, provider, strnlen(provider, sizeof item->provider - 1));
  std::memcpy(item->alg, alg, strnlen(alg, sizeof item->alg - 1));
  item->backend = backend;
  // Creating the list this late keeps it null until a hit is accepted; wyd_acx_getAllSignCerts
  // tests for that.
  if (*list == nullptr) *list = xcore_ptrlist_new(wyd_acx_certitem_free);
  xcore_ptrlist_append(*list, item);
}

}  // namespace

int32_t wyd_acx_getCSPSignCert(const char* cspNames, const char* algFilter, PtrList** list) {
  int32_t keyAlg = xcore_keyAlgFromName(algFilter);
  PtrList* found = nullptr;
  int32_t total = 0;
  bool lastFailed = false;
  auto search = [&](const char* names) {
    int32_t rc = xwcyt_keycontainer_fuzzyFind(names, keyAlg, &found);
    lastFailed = rc < 0;
    if (rc < 0) {
      XCORE_REPORT("xwcyt_keycontainer_fuzzyFind for %s failed %d", names, rc);
    } else {
      total += rc;
    }
  };
  if (!IsEmpty(cspNames)) {
    search(cspNames);
    // Explicitly named CSPs have no second source to fall back on, so a failure ends the call at
    // once.
    if (lastFailed) {
      xcore_ptrlist_free(found);
      return WYD_ERR_CSP_SEARCH;
    }
  } else {
    int32_t rc = xwcyt_certstore_findAll(keyAlg, &found);
    lastFailed = rc < 0;
    if (rc < 0) {
      XCORE_REPORT("xwcyt_certstore_findAll for %s failed %d", "MY", rc);
    } else {
      total += rc;
    }
    // This search overwrites lastFailed: a failed store search followed by an empty but successful
    // CSP search ends as WYD_ERR_NOT_FOUND.
    if (keyAlg <= 0 || keyAlg == XCORE_KID_SM2) search(kBuiltinCsps);
  }
  // Hits from one search are enough to go on, even if the other failed.
  if (total == 0 || found == nullptr) {
    xcore_ptrlist_free(found);
    return lastFailed ? WYD_ERR_CSP_SEARCH : WYD_ERR_NOT_FOUND;
  }

  int32_t appended = 0;
  for (int32_t i = 0; i < xcore_list_count(found); ++i) {
    auto cert = static_cast<PCCERT_CONTEXT>(xcore_list_get(found, i));
    bool isSm2 = xwcyt_cert_isSm2(cert) != 0;
    bool isRsa = xwcyt_cert_isRsa(cert) != 0;
    if (Skipped(algFilter, isSm2, isRsa)) continue;
    // The duplicate is a further reference to the same context, which keeps it alive once found is
    // freed.
    Append(list, WYD_TYPE_CSP, "",
           isSm2   ? WYD_ALG_SM2
           : isRsa ? WYD_ALG_RSA
                   : "",
           const_cast<CERT_CONTEXT*>(CertDuplicateCertificateContext(cert)));
    ++appended;
  }
  xcore_ptrlist_free(found);
  return appended;
}

int32_t wyd_acx_getSKFSignCert(const char* modulePath, const char* algFilter, PtrList** list) {
  if (IsEmpty(modulePath)) return WYD_ERR_ARG;
  int32_t module = xutil_skf_load(modulePath);
  if (module < 0) {
    XCORE_REPORT("wyd_acx_getSKFSignCert xutil_skf_load");
    return WYD_ERR_MODULE;
  }
  PtrList* found = nullptr;
  int32_t rc = xutil_skf_findAllCerts(module, &found);
  if (rc < 0) {
    XCORE_REPORT("wyd_acx_getSKFSignCert xutil_skf_findAllCerts fail %d", rc);
    xcore_ptrlist_free(found);
    return WYD_ERR_NOT_FOUND;
  }
  int32_t appended = 0;
  for (int32_t i = 0; i < xcore_list_count(found); ++i) {
    auto* record = static_cast<xutil_skf_cert*>(xcore_list_get(found, i));
    // Any container type other than 1 or 2 gets an empty algorithm name and passes every filter.
    bool isSm2 = record->containerType == 2;
    bool isRsa = record->containerType == 1;
    if (Skipped(algFilter, isSm2, isRsa)) continue;
    // The item shares the record instead of copying it: a count of 1, say, becomes 2 here and
    // drops back to 1 when found is freed.
    ++record->references;
    Append(list, WYD_TYPE_SKF, modulePath, isSm2 ? WYD_ALG_SM2 : isRsa ? WYD_ALG_RSA : "", record);
    ++appended;
  }
  xcore_ptrlist_free(found);  // drops the search's own references
  return appended;
}

// The filter comes before the path here, the reverse of wyd_acx_getSKFSignCert; both are plain
// strings, so a swap still compiles.
int32_t wyd_acx_getP11SignCert(const char* algFilter, const char* modulePath, PtrList** list) {
  if (IsEmpty(modulePath)) return WYD_ERR_ARG;
  if (FilterIs(algFilter, WYD_ALG_SM2)) return WYD_ERR_KEY_ALG;
  int32_t module = xutil_pkcs11_load(modulePath);
  if (module < 0) {
    XCORE_REPORT("wyd_acx_getP11SignCert xutil_pkcs11_load fail");
    return WYD_ERR_MODULE;
  }
  PtrList* found = nullptr;
  // The enumeration receives the key algorithm, so the loop below does no filtering of its own.
  int32_t rc = xutil_pkcs11_findAllCerts(module, xcore_keyAlgFromName(algFilter), &found);
  if (rc < 0) {
    XCORE_REPORT("wyd_acx_getP11SignCert xutil_pkcs11_findAllCerts fail %d(%d)", WYD_ERR_NOT_FOUND,
                 rc);
    xcore_ptrlist_free(found);
    return WYD_ERR_NOT_FOUND;
  }
  int32_t appended = 0;
  for (int32_t i = 0; i < xcore_list_count(found); ++i) {
    auto* record = static_cast<xutil_pkcs11_cert*>(xcore_list_get(found, i));
    ++record->references;
    Append(list, WYD_TYPE_PKCS11, modulePath, WYD_ALG_RSA, record);
    ++appended;
  }
  xcore_ptrlist_free(found);  // drops the search's own references
  return appended;
}

// An empty name means the full store search for CSP, but WYD_ERR_ARG for the two module types.
// Twins are not removed on this path.
int32_t wyd_acx_getSignCertsByType(const char* algFilter, const char* type, const char* name,
                                   PtrList** list) {
  WatchedStatBatch batch;  // one look at the registry and the store for the whole search
  if (IsEmpty(type) || xcore_equalsNoCase(type, WYD_TYPE_CSP)) {
    return wyd_acx_getCSPSignCert(name, algFilter, list);
  }
  if (xcore_equalsNoCase(type, WYD_TYPE_SKF)) return wyd_acx_getSKFSignCert(name, algFilter, list);
  if (xcore_equalsNoCase(type, WYD_TYPE_PKCS11))
    return wyd_acx_getP11SignCert(algFilter, name, list);
  return WYD_ERR_TYPE;
}

int32_t wyd_acx_getAllSignCerts(const char* algFilter, PtrList** list) {
  WatchedStatBatch batch;  // one look at the registry and the store for the whole search
  if (IsEmpty(algFilter) || FilterIs(algFilter, WYD_ALG_SM2)) {
    wyd_acx_slot paths[WYD_PROVIDER_MAX] = {};
    int32_t count = wyd_acx_getAllSkfProvidersByWow(paths);
    for (int32_t i = 0; i < count; ++i) {
      int32_t rc = wyd_acx_getSKFSignCert(paths[i], algFilter, list);
      if (rc < 0) XCORE_REPORT("find SKF certs with %s failed %d, find continue", paths[i], rc);
    }
    wyd_acx_slot extra = {};
    if (wyd_acx_getAll360SkfProvidersByWow(extra) > 0) {
      bool seen = false;
      // The comparison is exact, so the same module under another spelling is searched again; the
      // final pass removes the twins that causes.
      for (int32_t i = 0; i < count; ++i) seen = seen || std::strcmp(paths[i], extra) == 0;
      if (!seen) {
        int32_t rc = wyd_acx_getSKFSignCert(extra, algFilter, list);
        if (rc < 0) XCORE_REPORT("find 360 SKF certs with %s failed %d, find continue", extra, rc);
      }
    }
  }
  // Runs under every filter, because the store can hold both kinds of key.
  int32_t rc = wyd_acx_getCSPSignCert(nullptr, algFilter, list);
  if (rc < 0) XCORE_REPORT("find CSP certs failed %d, find continue", rc);
  if (IsEmpty(algFilter) || FilterIs(algFilter, WYD_ALG_RSA)) {
    wyd_acx_slot paths[WYD_PROVIDER_MAX] = {};
    int32_t count = wyd_acx_getAllPkcs11ProvidersByWow(paths);
    for (int32_t i = 0; i < count; ++i) {
      rc = wyd_acx_getP11SignCert(algFilter, paths[i], list);
      if (rc < 0) XCORE_REPORT("find PKCS11 certs with %s failed %d, find continue", paths[i], rc);
    }
  }
  // Success is judged by the list, not by the return codes above. Items the caller already had in
  // it count too and take part in the removal of twins.
  if (*list == nullptr) return WYD_ERR_NO_CERT;
  return wyd_acx_removeDuplicateCerts(*list);
}

int32_t wyd_acx_removeDuplicateCerts(PtrList* list) {
  if (list == nullptr || xcore_list_count(list) == 0) return WYD_ERR_ARG;
  // Issuer and serial number identify a certificate (wyd_acx_certitem_compare);
  // a set of them finds every later twin in one pass over the list.
  std::unordered_set<std::string> seen;
  int32_t k = 0;
  // k moves on only when an item is kept, since a removal shifts the next item into its place. For
  // A, B, A, C the second A goes at k = 2, C is then read at 2, and the result is 3.
  while (k < xcore_list_count(list)) {
    auto* item = static_cast<wyd_acx_certitem*>(xcore_list_get(list, k));
    PCCERT_CONTEXT cert = wyd_acx_certitem_getContext(item);
    if (cert == nullptr) {  // never the same as another: kept
      ++k;
      continue;
    }
    const CERT_INFO* info = cert->pCertInfo;
    // The issuer length goes first so that the boundary stays unambiguous: issuer "AB" with serial
    // "C" must not equal issuer "A" with serial "BC".
    std::string key(reinterpret_cast<const char*>(&info->Issuer.cbData), sizeof(DWORD));
    key.append(reinterpret_cast<const char*>(info->Issuer.pbData), info->Issuer.cbData);
    key.append(reinterpret_cast<const char*>(info->SerialNumber.pbData), info->SerialNumber.cbData);
    // The key holds its own copy of the bytes, so the context can be released before the lookup.
    CertFreeCertificateContext(cert);
    if (seen.insert(std::move(key)).second) {
      ++k;
    } else {
      xcore_ptrlist_remove(list, item);
    }
  }
  return xcore_list_count(list);
}
