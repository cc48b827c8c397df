// Certificates in the key containers of CSPs that keep them out of the stores.
#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xwcyt/cert.h"
#include "xwcyt/certstore.h"
#include "xwcyt/misc.h"

namespace {

constexpr DWORD kNameBuffer = 2048;
constexpr DWORD kCertBuffer = 8192;
constexpr int32_t kNoMoreItemsHresult = static_cast<int32_t>(0x80070103);

// The certificate of one container, or null (reported) when it has none.
PCCERT_CONTEXT ContainerCert(const char16_t* provider, const char* container) {
  char16_t* wideContainer = nullptr;
  HCRYPTPROV prov = 0;
  bool opened = xcore_ansiToWide(container, &wideContainer) >= 0 &&
                CryptAcquireContextW(&prov, wideContainer, provider, PROV_RSA_FULL, 0);
  xcore_free(wideContainer);
  if (!opened) {
    XCORE_REPORT("CryptAcquireContext %s failed %X, continue", container,
                 static_cast<unsigned>(xcore_getLastError()));
    return nullptr;
  }
  HCRYPTKEY key = 0;
  if (!CryptGetUserKey(prov, AT_SIGNATURE, &key) && !CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) {
    XCORE_API_ERROR("CryptGetUserKey");
    CryptReleaseContext(prov, 0);
    return nullptr;
  }
  std::vector<BYTE> der(kCertBuffer);
  DWORD len = kCertBuffer;
  PCCERT_CONTEXT cert = nullptr;
  if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.data(), &len, 0)) {
    XCORE_API_ERROR("CryptGetKeyParam");
  } else {
    cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), len);
    if (cert == nullptr) XCORE_REPORT("CertCreateCertificateContext failed");
  }
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  return cert;
}

}  // namespace

int32_t xwcyt_keycontainer_findInProvider(const char* providerName, int32_t keyAlg, int32_t usage,
                                          PtrList** list) {
  if (providerName == nullptr || *providerName == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_keycontainer_findInProvider",
                 "providerName");
    return XCORE_ERR_ARG;
  }
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_keycontainer_findInProvider", "list");
    return XCORE_ERR_ARG;
  }
  char16_t* wideProvider = nullptr;
  HCRYPTPROV prov = 0;
  bool opened = xcore_ansiToWide(providerName, &wideProvider) >= 0 &&
                CryptAcquireContextW(&prov, nullptr, wideProvider, PROV_RSA_FULL, 0);
  if (!opened) {
    xcore_free(wideProvider);
    return XWCYT_ERR_ACQUIRECONTEXT;
  }
  int32_t count = 0;
  std::vector<BYTE> name(kNameBuffer);
  DWORD len = kNameBuffer;
  DWORD flags = CRYPT_FIRST;
  while (CryptGetProvParam(prov, PP_ENUMCONTAINERS, name.data(), &len, flags)) {
    flags = CRYPT_NEXT;
    const char* container = reinterpret_cast<const char*>(name.data());
    PCCERT_CONTEXT cert = ContainerCert(wideProvider, container);
    len = kNameBuffer;
    if (cert == nullptr) continue;
    bool keep = xwcyt_certlist_find(*list, cert) == nullptr &&
                (keyAlg <= 0 || xwcyt_cert_getKeyAlg(cert) == keyAlg) &&
                (usage == 0 || xwcyt_cert_isSignCert(cert) == 1);
    keep = keep &&
           xwcyt_cert_addProperty(cert, providerName,
                                  static_cast<int32_t>(std::strlen(providerName) + 1)) > 0 &&
           xwcyt_cert_addProperty(cert, container,
                                  static_cast<int32_t>(std::strlen(container) + 1)) > 0;
    if (!keep) {
      CertFreeCertificateContext(cert);
      continue;
    }
    if (*list == nullptr) *list = xcore_ptrlist_new(xwcyt_cert_release);
    xcore_ptrlist_append(*list, const_cast<CERT_CONTEXT*>(cert));
    ++count;
  }
  int32_t error = xcore_getLastError();
  if (error != ERROR_NO_MORE_ITEMS && error != kNoMoreItemsHresult) {
    XCORE_API_ERROR("CryptGetProvParam");
    count = XWCYT_ERR_ENUMCONTAINERS;
  }
  CryptReleaseContext(prov, 0);
  xcore_free(wideProvider);
  return count;
}

int32_t xwcyt_keycontainer_fuzzyFind(const char* providerNames, int32_t keyAlg, PtrList** list) {
  if (providerNames == nullptr || *providerNames == '\0') {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_keycontainer_fuzzyFind", "providerNames");
    return XCORE_ERR_ARG;
  }
  if (list == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_keycontainer_fuzzyFind", "list");
    return XCORE_ERR_ARG;
  }
  // An empty piece would match every CSP; it names none.
  std::vector<std::string> pieces;
  std::string names = providerNames;
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find(':', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) pieces.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  StringList* providers = nullptr;
  if (xwcyt_misc_listProviders(&providers) < 0) return 0;
  int32_t total = 0;
  for (int32_t i = 0; i < xcore_list_count(providers); ++i) {
    const char* provider = xcore_list_get(providers, i);
    if (std::strstr(provider, "Microsoft ") != nullptr) continue;
    bool match = false;
    for (const std::string& piece : pieces) match = match || std::strstr(provider, piece.c_str());
    if (!match) continue;
    int32_t found = xwcyt_keycontainer_findInProvider(provider, keyAlg, 1, list);
    if (found > 0) total += found;
  }
  xcore_strlist_free(providers);
  return total;
}
