// For tests of the software CryptoAPI and its users: a private data home with
// its registry, CSP registrations, and helpers that fill key containers and
// system stores the way an import does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/registry_fixture.h"
#include "tests/support/test_certs.h"
#include "xplat/capi.h"

namespace wydtest {

inline std::u16string U16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

inline constexpr char kEnhancedAes[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr char kStrong[] = "Microsoft Strong Cryptographic Provider";

class CapiHome : public RegistryFixture {
 public:
  // Registers a CSP in the user's registry folder.
  void RegisterCsp(const std::string& name, uint32_t type = 1, const std::string& file = "") const {
    char dword[16];
    std::snprintf(dword, sizeof dword, "%08x", type);
    User(file.empty() ? "csp-" + name + ".reg" : file,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + name +
             "]\r\n\"Type\"=dword:" + dword + "\r\n");
  }

  // Makes the container and stores the key and certificate under keySpec.
  static void PutInContainer(const std::string& provider, const std::string& container,
                             const TestCert& cert, uint32_t keySpec = AT_SIGNATURE,
                             uint32_t provType = PROV_RSA_FULL) {
    HCRYPTPROV prov = 0;
    std::u16string c = U16(container), p = U16(provider);
    if (!CryptAcquireContextW(&prov, c.c_str(), p.c_str(), provType, 0)) {
      ASSERT_TRUE(CryptAcquireContextW(&prov, c.c_str(), p.c_str(), provType, CRYPT_NEWKEYSET));
    }
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportPkcs8Key(prov, keySpec, cert.pkcs8.data(),
                                    static_cast<DWORD>(cert.pkcs8.size()), &key));
    ASSERT_TRUE(CryptSetKeyParam(key, KP_CERTIFICATE, cert.der.data(), 0));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
  }

  // Adds the certificate to a system store; with a provider, with its link.
  static void PutInStore(const std::string& store, const TestCert& cert,
                         const std::string& provider = "", const std::string& container = "",
                         uint32_t keySpec = AT_KEYEXCHANGE, uint32_t provType = PROV_RSA_AES) {
    std::u16string s = U16(store);
    HCERTSTORE h = CertOpenSystemStoreW(0, s.c_str());
    ASSERT_NE(h, nullptr);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(h, X509_ASN_ENCODING, cert.der.data(),
                                                 static_cast<DWORD>(cert.der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    if (!provider.empty()) {
      std::u16string p = U16(provider), c = U16(container);
      CRYPT_KEY_PROV_INFO info{c.data(), p.data(), provType, 0, 0, nullptr, keySpec};
      ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    }
    CertFreeCertificateContext(added);
    CertCloseStore(h, 0);
  }
};

}  // namespace wydtest
