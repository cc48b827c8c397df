#include "tests/support/test_certs.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "xopl/owners.h"

namespace wydtest {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

SharedPkey Own(EVP_PKEY* key) {
  return SharedPkey(PkeyPtr(key));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void AddName(X509_NAME* name, const std::vector<NameEntry>& entries) {
  for (const auto& e : entries) {
    ASN1_OBJECT* obj = OBJ_txt2obj(e.field.c_str(), 0);
    Check(obj != nullptr, "name field");
    int ok = X509_NAME_add_entry_by_OBJ(
        name, obj, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value.data()),
        static_cast<int>(e.value.size()), -1, e.multiValued ? -1 : 0);
    ASN1_OBJECT_free(obj);
    Check(ok == 1, "name entry");
  }
}

}  // namespace

SharedPkey NewKey(KeyKind kind) {
  EVP_PKEY* key = nullptr;
  switch (kind) {
    case KeyKind::kRsa2048:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
      break;
    case KeyKind::kSm2:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
      break;
    case KeyKind::kEcP256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
  }
  Check(key != nullptr, "key generation");
  return Own(key);
}

SharedPkey SharedKey(KeyKind kind) {
  static std::mutex mutex;
  static std::map<KeyKind, SharedPkey> keys;
  std::lock_guard lock(mutex);
  SharedPkey& key = keys[kind];
  if (!key) key = NewKey(kind);
  return key;
}

TestCert MakeCert(const CertOptions& o) {
  TestCert out;
  out.key = o.key ? o.key : SharedKey(o.kind);
  X509* x = X509_new();
  out.x509 = SharedX509(X509Ptr(x));

  Check(X509_set_version(x, o.noVersion ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");
  BIGNUM* serial = BN_bin2bn(o.serial.data(), static_cast<int>(o.serial.size()), nullptr);
  Check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr,
        "serial");
  BN_free(serial);

  std::time_t now = std::time(nullptr);
  Check(ASN1_TIME_set(X509_getm_notBefore(x), o.notBefore ? o.notBefore : now - 86400) != nullptr,
        "notBefore");
  Check(
      ASN1_TIME_set(X509_getm_notAfter(x), o.notAfter ? o.notAfter : now + 365 * 86400) != nullptr,
      "notAfter");

  AddName(X509_get_subject_name(x), o.subject);
  Check(X509_set_issuer_name(
            x, o.issuer ? X509_get_subject_name(o.issuer.get()) : X509_get_subject_name(x)) == 1,
        "issuer");
  Check(X509_set_pubkey(x, out.key.get()) == 1, "public key");

  if (o.keyUsage >= 0 && !o.noVersion) {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    for (int bit = 0; bit < 9; ++bit)
      if (o.keyUsage & (bit < 8 ? (0x80 >> bit) : 0x8000)) ASN1_BIT_STRING_set_bit(bits, bit, 1);
    Check(X509_add1_ext_i2d(x, NID_key_usage, bits, 1, X509V3_ADD_DEFAULT) == 1, "key usage");
    ASN1_BIT_STRING_free(bits);
  }

  Check(!o.publicKeyOnly || o.issuerKey, "issuer key for a public key");
  EVP_PKEY* signer = o.issuerKey ? o.issuerKey.get() : out.key.get();
  const EVP_MD* md = EVP_PKEY_is_a(signer, "SM2") ? EVP_sm3() : EVP_sha256();
  Check(X509_sign(x, signer, md) > 0, "signing");

  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  OpensslBytesPtr derOwner(der);
  Check(n > 0, "DER");
  out.der.assign(der, der + n);

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  out.pem = BioText(bio);
  BIO_free(bio);

  if (o.publicKeyOnly) return out;
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(out.key.get());
  Check(p8 != nullptr, "PKCS#8");
  unsigned char* p8der = nullptr;
  n = i2d_PKCS8_PRIV_KEY_INFO(p8, &p8der);
  OpensslBytesPtr p8derOwner(p8der);
  Check(n > 0, "PKCS#8 DER");
  out.pkcs8.assign(p8der, p8der + n);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8_PRIV_KEY_INFO(bio, p8);
  out.keyPem = BioText(bio);
  BIO_free(bio);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

std::vector<uint8_t> MakePkcs12(const TestCert& cert, const std::string& password,
                                const std::vector<SharedX509>& extra,
                                const std::string& friendlyName) {
  STACK_OF(X509)* ca = sk_X509_new_null();
  for (const auto& c : extra) sk_X509_push(ca, c.get());
  PKCS12* p12 = PKCS12_create(password.c_str(), friendlyName.c_str(), cert.key.get(),
                              cert.x509.get(), ca, NID_aes_256_cbc, NID_aes_256_cbc, 0, 0, 0);
  sk_X509_free(ca);
  Check(p12 != nullptr, "PKCS#12");
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  OpensslBytesPtr owner(der);
  PKCS12_free(p12);
  Check(n > 0, "PKCS#12 DER");
  return std::vector<uint8_t>(der, der + n);
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace wydtest
