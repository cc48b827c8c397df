/*
 * Tells whether a certificate's key lies in a Microsoft CSP and relinks the certificate to the
 * provider that knows the SHA-2 digests. Both entry points first ask KeyProviderName for the CSP
 * name. The switch then reads the key-provider record, changes only provider name and type, and
 * writes it back to the same context, so container and key spec stay as they were.
 */
#include "xwcyt/cert_provider.h"

#include <cstring>
#include <string>
#include <vector>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xwcyt/cert.h"
#include "xwcyt/codes.h"

namespace {

constexpr int32_t kNameBuffer = 256;

// The CSP of the certificate's key: the private property 0x8000 for an SM2
// certificate found in a key container, else the key's own provider.
int32_t KeyProviderName(PCCERT_CONTEXT cert, char* out) {
  // Two properties are the CSP name and the container name that a key container search attaches.
  // With fewer, or when the name cannot be read, the key's own provider decides.
  if (xwcyt_cert_isSm2(cert) == 1 && xwcyt_cert_countProperties(cert) >= 2) {
    int32_t len = xwcyt_cert_getProperty(cert, 0, reinterpret_cast<uint8_t*>(out));
    if (len > 0) return len;
  }
  return xwcyt_cert_getProviderName(cert, out);
}

}  // namespace

int32_t xwcyt_cert_isMicrosoftProvider(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_isMicrosoftProvider", "cert");
    return 0;
  }
  char name[kNameBuffer] = {};
  // A name that cannot be read also gives 0, so 0 does not prove another vendor's CSP.
  if (KeyProviderName(cert, name) <= 0) return 0;
  return std::strstr(name, "Microsoft") != nullptr ? 1 : 0;
}

int32_t xwcyt_cert_setProvider(PCCERT_CONTEXT cert) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_cert_setProvider", "pcert");
    return XCORE_ERR_ARG;
  }
  char name[kNameBuffer] = {};
  int32_t ret = KeyProviderName(cert, name);
  if (ret < 0) return ret;
  if (std::strcmp(name, MS_ENH_RSA_AES_PROV_A) == 0) return 0;

  DWORD size = 0;
  // The first call only asks for the size. A certificate without a key-provider link fails here,
  // since there is no container to keep.
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    XCORE_API_ERROR("CertGetCertificateContextProperty");
    return XWCYT_ERR_GETPROP;
  }
  // Aligned for the record at its start.
  std::vector<uint64_t> block((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
    XCORE_API_ERROR("CertGetCertificateContextProperty");
    return XWCYT_ERR_GETPROP;
  }
  // A shallow copy: the container name still points into block, so block and provider must both
  // live until the property is set.
  CRYPT_KEY_PROV_INFO info = *reinterpret_cast<CRYPT_KEY_PROV_INFO*>(block.data());
  std::u16string provider(MS_ENH_RSA_AES_PROV_W.data());
  info.pwszProvName = provider.data();
  info.dwProvType = PROV_RSA_AES;
  if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
    XCORE_API_ERROR("CertSetCertificateContextProperty");
    return XWCYT_ERR_SETPROP;
  }
  return 0;
}
