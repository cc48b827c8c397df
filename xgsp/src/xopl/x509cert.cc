/*
 * Loads X.509 certificates from base64, DER or PEM, reads their key type and key usage, and
 * verifies signatures with their public key. Loading chooses a reader by the first byte and passes
 * the result through xopl_x509cert_init before handing it to the caller, who owns it. Verification
 * takes a temporary key from VerifyKey and gives it to the xopl_pkey_verify functions, which
 * choose the algorithm.
 */
#include "xopl/x509cert.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/verify.h"

namespace {

// The BIO reads the bytes in place, so they must outlive the call. len must not be negative, since
// OpenSSL would then look for a terminating zero; xopl_x509cert_load passes positive lengths only.
X509* ReadDer(const uint8_t* der, int32_t len) {
  BioPtr bio(BIO_new_mem_buf(der, len));
  return bio == nullptr ? nullptr : d2i_X509_bio(bio.get(), nullptr);
}

X509* ReadPem(const uint8_t* pem, int32_t len) {
  BioPtr bio(BIO_new_mem_buf(pem, len));
  return bio == nullptr ? nullptr : PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
}

// The certificate's public key for verification: OpenSSL's extraction for
// RSA, our SM2 key for SM2 and EC certificates, none for anything else.
PkeyPtr VerifyKey(X509* cert) {
  if (xopl_x509cert_isRsa(cert)) return PkeyPtr(X509_get_pubkey(cert));
  if (xopl_x509cert_isSm2(cert)) return PkeyPtr(xopl_key_new_fromCert(cert));
  return nullptr;
}

}  // namespace

X509* xopl_x509cert_load(int32_t length, const uint8_t* bytes) {
  if (bytes == nullptr || length < 2) return nullptr;
  X509* cert = nullptr;
  // DER starts with 0x30, whose top six bits are 12, and 12 is 'M' in base64. PEM text normally
  // starts with a dash and reaches the last branch.
  if (bytes[0] == 'M') {
    // Four characters give at most three bytes: 1000 characters need 750.
    std::vector<uint8_t> der(static_cast<size_t>(length / 4) * 3);
    int32_t n = xcore_base64_decode(der.data(), reinterpret_cast<const char*>(bytes), length,
                                    static_cast<int32_t>(der.size()));
    if (n <= 0) {
      XCORE_REPORT("xcore_base64_decode failed %d", n);
      return nullptr;
    }
    cert = ReadDer(der.data(), n);
  } else if (bytes[0] == 0x30) {
    cert = ReadDer(bytes, length);
  } else {
    cert = ReadPem(bytes, length);
  }
  if (cert == nullptr) {
    xopl_def_printError();
    return nullptr;
  }
  xopl_x509cert_init(cert);
  return cert;
}

int32_t xopl_x509cert_init(X509* pX509) {
  if (pX509 == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_x509cert_init", "pX509");
    return XCORE_ERR_ARG;
  }
  // Caches the extensions and the SHA-1 fingerprint inside the object.
  X509_check_purpose(pX509, -1, 0);
  return 0;
}

int32_t xopl_x509cert_isRsa(X509* cert) {
  if (cert == nullptr) return 0;
  ASN1_OBJECT* alg = nullptr;
  // alg stays owned by the certificate and must not be freed.
  if (X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)) != 1) {
    return 0;
  }
  return OBJ_obj2nid(alg) == NID_rsaEncryption ? 1 : 0;
}

int32_t xopl_x509cert_getKeyUsage(X509* cert, uint8_t* out) {
  if (cert == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_x509cert_getKeyUsage",
                 cert == nullptr ? "cert" : "out");
    return XCORE_ERR_ARG;
  }
  // The search starts at -1, before the first extension. A negative result means there is no
  // keyUsage.
  int pos = X509_get_ext_by_NID(cert, NID_key_usage, -1);
  const ASN1_OCTET_STRING* value =
      pos < 0 ? nullptr : X509_EXTENSION_get_data(X509_get_ext(cert, pos));
  // The upper limit keeps the copy inside its 32 bytes.
  if (value == nullptr || value->length <= 0 || value->length > 32) return XOPL_ERR_KEYUSAGE;
  uint8_t copy[32];
  std::memcpy(copy, value->data, static_cast<size_t>(value->length));
  const unsigned char* p = copy;
  Asn1BitStringPtr bits(d2i_ASN1_BIT_STRING(nullptr, &p, value->length));
  if (bits == nullptr) return XOPL_ERR_KEYUSAGE;
  // Decoding drops the tag, the length and the count of unused bits: 03 02 05 A0 leaves one byte,
  // A0, and returns 1. An empty bit string returns 0 and leaves out unwritten.
  int len = ASN1_STRING_length(bits.get());
  if (len > 2) return XCORE_ERR_BUFSIZE;
  if (len > 0) std::memcpy(out, ASN1_STRING_get0_data(bits.get()), static_cast<size_t>(len));
  return len;
}

int32_t xopl_x509cert_verify_byData(X509* cert, const xopl_sm2_id* id, int32_t* kid,
                                    const uint8_t* data, int32_t dataLen, const uint8_t* sig,
                                    int32_t sigLen) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_x509cert_verify_byData", "cert");
    return XCORE_ERR_ARG;
  }
  // Freed on return; the verifier only borrows it.
  PkeyPtr key = VerifyKey(cert);
  if (key == nullptr) return XOPL_ERR_CERT_NOKEY;
  return xopl_pkey_verify_byData(key.get(), id, kid, data, dataLen, sig, sigLen);
}

int32_t xopl_x509cert_verify_byDigest(X509* cert, const uint8_t* digest, int32_t digestLen,
                                      const uint8_t* sig, int32_t sigLen) {
  if (cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_x509cert_verify_byDigest", "cert");
    return XCORE_ERR_ARG;
  }
  // For an SM2 certificate the digest must already cover the identity, as none is passed here.
  PkeyPtr key = VerifyKey(cert);
  if (key == nullptr) return XOPL_ERR_CERT_NOKEY;
  return xopl_pkey_verify_byDigest(key.get(), digest, digestLen, sig, sigLen);
}
