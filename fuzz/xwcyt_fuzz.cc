// Certificates and DN texts through the CryptoAPI back-end: the first byte
// picks loading a certificate (and reading every field of it) or splitting and
// comparing DN texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xcore/list.h"
#include "xwcyt/cert.h"
#include "xwcyt/dn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const char* text = reinterpret_cast<const char*>(bytes + 1);
  auto length = static_cast<int32_t>(size - 1);
  if (bytes[0] & 1) {
    std::string dn(text, static_cast<size_t>(length));
    std::string other = dn.substr(dn.size() / 2) + dn.substr(0, dn.size() / 2);
    StringList* list = xcore_strlist_new();
    xwcyt_dn_split(dn.c_str(), list);
    xwcyt_dn_getValues(dn.c_str(), "CN", list);
    xwcyt_dn_compare(dn.c_str(), other.c_str());
    xcore_strlist_free(list);
    return 0;
  }
  PCCERT_CONTEXT cert = xwcyt_cert_load(length, text);
  if (cert == nullptr) return 0;
  char dn[512], issuer[512], rdn[256], from[63], to[63];
  uint8_t serial[64];
  xwcyt_cert_getDn(cert, sizeof dn, dn);
  xwcyt_cert_getIssuerDn(cert, issuer);
  xwcyt_cert_getRdn("CN", cert, rdn);
  xwcyt_cert_getSnData(cert, serial, sizeof serial);
  xwcyt_cert_getValidity(cert, from, to);
  xwcyt_cert_isSignCert(cert);
  xwcyt_cert_getKeyAlg(cert);
  xwcyt_cert_release(const_cast<CERT_CONTEXT*>(cert));
  return 0;
}
