// Certificates in the key containers of CSPs that keep them out of the stores.
#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/list.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/capi.h"
#include "xwcyt/cert.h"
#include "xwcyt/certstore.h"
#include "xwcyt/misc.h"

namespace {

constexpr DWORD kNameBuffer = 2048;
constexpr DWORD kCertBuffer = 8192;
// ERROR_NO_MORE_ITEMS (259, 0x103) in its HRESULT form; the end of an enumeration is accepted in
// either form.
constexpr int32_t kNoMoreItemsHresult = static_cast<int32_t>(0x80070103);

// The certificate of one container, or null (reported) when it has none.
PCCERT_CONTEXT ContainerCert(const char16_t* provider, const char* container) {
  // The owner takes the buffer before the result is looked at, so each return below frees it.
  char16_t* wide = nullptr;
  bool converted = xcore_ansiToWide(container, &wide) >= 0;
  Char16Owner wideContainer(wide);
  CryptProvOwner prov;
  bool opened = converted &&
                CryptAcquireContextW(prov.out(), wideContainer.get(), provider, PROV_RSA_FULL, 0);
  if (!opened) {
    XCORE_REPORT("CryptAcquireContext %s failed %X, continue", container,
                 static_cast<unsigned>(xcore_getLastError()));
    return nullptr;
  }
  CryptKeyOwner key;
  // The signature key comes first and the exchange key is the fallback. BindByProperties in
  // signctx.cc tries them in the same order, so signing uses the key whose certificate is read
  // here.
  if (!CryptGetUserKey(prov.get(), AT_SIGNATURE, key.out()) &&
      !CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out())) {
    XCORE_API_ERROR("CryptGetUserKey");
    return nullptr;
  }
  std::vector<BYTE> der(kCertBuffer);
  // Capacity on the way in, DER length on the way out. A certificate over 8192 bytes makes the
  // call fail, and the container is skipped.
  DWORD len = kCertBuffer;
  PCCERT_CONTEXT cert = nullptr;
  if (!CryptGetKeyParam(key.get(), KP_CERTIFICATE, der.data(), &len, 0)) {
    XCORE_API_ERROR("CryptGetKeyParam");
  } else {
    cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), len);
    if (cert == nullptr) XCORE_REPORT("CertCreateCertificateContext failed");
  }
  return cert;
}

}  // namespace

// Appends the provider's matching certificates and returns how many this call added. A null *list
// is created at the first match, so it stays null when nothing is found. keyAlg <= 0 takes any
// algorithm; a nonzero usage asks for signing certificates.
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
  char16_t* wide = nullptr;
  bool converted = xcore_ansiToWide(providerName, &wide) >= 0;
  Char16Owner wideProvider(wide);
  CryptProvOwner prov;
  // No container is named, as this context serves just to enumerate; ContainerCert opens each
  // container in a context of its own.
  if (!converted ||
      !CryptAcquireContextW(prov.out(), nullptr, wideProvider.get(), PROV_RSA_FULL, 0)) {
    return XWCYT_ERR_ACQUIRECONTEXT;
  }
  int32_t count = 0;
  std::vector<BYTE> name(kNameBuffer);
  DWORD len = kNameBuffer;
  DWORD flags = CRYPT_FIRST;
  while (CryptGetProvParam(prov.get(), PP_ENUMCONTAINERS, name.data(), &len, flags)) {
    // Set before any continue, since CRYPT_FIRST would start the enumeration over.
    flags = CRYPT_NEXT;
    const char* container = reinterpret_cast<const char*>(name.data());
    CertContextOwner cert(ContainerCert(wideProvider.get(), container));
    // The call overwrote len with the length of this name; without the reset a longer next name
    // would not fit.
    len = kNameBuffer;
    if (cert == nullptr) continue;
    // Kept certificates join the list at once, so this also catches one certificate held by two
    // containers of the same provider.
    bool keep = xwcyt_certlist_find(*list, cert.get()) == nullptr &&
                (keyAlg <= 0 || xwcyt_cert_getKeyAlg(cert.get()) == keyAlg) &&
                (usage == 0 || xwcyt_cert_isSignCert(cert.get()) == 1);
    // The order is fixed: BindByProperties reads property 0 as provider and 1 as container. The +
    // 1 stores the terminator, so "a" takes 2 bytes.
    keep = keep &&
           xwcyt_cert_addProperty(cert.get(), providerName,
                                  static_cast<int32_t>(std::strlen(providerName) + 1)) > 0 &&
           xwcyt_cert_addProperty(cert.get(), container,
                                  static_cast<int32_t>(std::strlen(container) + 1)) > 0;
    if (!keep) continue;
    if (*list == nullptr) *list = xcore_ptrlist_new(xwcyt_cert_release);
    // release() hands the context to the list, which frees it through xwcyt_cert_release.
    xcore_ptrlist_append(*list, const_cast<CERT_CONTEXT*>(cert.release()));
    ++count;
  }
  // The loop ends when a call fails, so the error code tells a normal end from a real failure.
  // After a real one the entries already appended stay in the list.
  int32_t error = xcore_getLastError();
  if (error != ERROR_NO_MORE_ITEMS && error != kNoMoreItemsHresult) {
    XCORE_API_ERROR("CryptGetProvParam");
    count = XWCYT_ERR_ENUMCONTAINERS;
  }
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
  // For "A::B" the pieces are "A" and "B"; the empty middle one is dropped. With ":" no piece
  // remains and no provider matches.
  for (size_t start = 0; start <= names.size();) {
    size_t end = names.find(':', start);
    if (end == std::string::npos) end = names.size();
    if (end > start) pieces.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  StringList* listed = nullptr;
  if (xwcyt_misc_listProviders(&listed) < 0) return 0;
  StringListOwner providers(listed);
  int32_t total = 0;
  for (int32_t i = 0; i < xcore_list_count(providers.get()); ++i) {
    const char* provider = xcore_list_get(providers.get(), i);
    if (std::strstr(provider, "Microsoft ") != nullptr) continue;
    bool match = false;
    // One flag for all pieces, so a provider matching several of them is searched once. The match
    // is a case-sensitive substring test.
    for (const std::string& piece : pieces) match = match || std::strstr(provider, piece.c_str());
    if (!match) continue;
    int32_t found = xwcyt_keycontainer_findInProvider(provider, keyAlg, 1, list);
    // An error from one provider is left out of the sum and does not stop the others.
    if (found > 0) total += found;
  }
  return total;
}
