// Test keys and certificates made at test time with OpenSSL: RSA-2048, SM2 and
// ECDSA P-256, self-signed or issued by a test CA, with or without key usage,
// with or without the version field.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wydtest {

// Shared keys and certificates, made from the owners of xopl/owners.h
// (SharedPkey(PkeyPtr(key))) so that they free with the type's function.
using SharedPkey = std::shared_ptr<EVP_PKEY>;
using SharedX509 = std::shared_ptr<X509>;

enum class KeyKind { kRsa2048, kSm2, kEcP256 };

// A fresh key. RSA keys are slow to make: SharedKey hands out one per kind for
// the whole test process.
SharedPkey NewKey(KeyKind kind);
SharedPkey SharedKey(KeyKind kind);

// One attribute of a name. With multiValued set, it joins the previous RDN
// instead of starting a new one.
struct NameEntry {
  std::string field;  // short name or OID text: "CN", "O", "emailAddress", "2.5.4.5"
  std::string value;  // UTF-8
  bool multiValued = false;
};

struct CertOptions {
  KeyKind kind = KeyKind::kRsa2048;
  SharedPkey key;  // null: SharedKey(kind)
  // key holds a public key only (needs issuerKey); the result then has no
  // pkcs8 and no keyPem.
  bool publicKeyOnly = false;
  std::vector<NameEntry> subject = {{"C", "CN"}, {"O", "Test Org"}, {"CN", "Test Signer"}};
  std::vector<uint8_t> serial = {0x01, 0x23, 0x45, 0x67, 0x89};  // big-endian, positive
  std::time_t notBefore = 0;                                     // 0: now - 1 day
  std::time_t notAfter = 0;                                      // 0: now + 365 days
  int keyUsage = -1;       // KU_* bits of <openssl/x509v3.h>; -1: no extension
  bool noVersion = false;  // version 1: the DER has no version field
  // Issuer: self-signed when null; otherwise signed by issuerKey under issuer's subject.
  SharedX509 issuer;
  SharedPkey issuerKey;
};

struct TestCert {
  SharedX509 x509;
  SharedPkey key;
  std::vector<uint8_t> der;
  std::string pem;
  std::vector<uint8_t> pkcs8;  // the private key as unencrypted PKCS#8 DER
  std::string keyPem;          // the private key as PKCS#8 PEM
};

// Signs with SHA-256 (RSA, EC) or SM3 with the default SM2 identity (SM2).
TestCert MakeCert(const CertOptions& options);

// A PKCS#12 file of the key and certificate (and extra certificates), AES-256
// with PBKDF2 and a SHA-256 MAC, as `openssl pkcs12 -export` writes it today.
std::vector<uint8_t> MakePkcs12(const TestCert& cert, const std::string& password,
                                const std::vector<SharedX509>& extra = {},
                                const std::string& friendlyName = "test");

std::string Base64(const std::vector<uint8_t>& bytes);
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace wydtest
