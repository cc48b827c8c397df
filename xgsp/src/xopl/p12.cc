/*
 * Turns Base64 text into a PKCS#12 object, checks its MAC and extracts one private key with the
 * certificate that fits it. xopl_p12_parse passes a Walk to ReadSafes, which unpacks each safe
 * into bags; ReadBags hands these to the key and certificate readers, which fill the Walk.
 * Certificates may be read before the key, so matching waits until the whole walk is done. A false
 * from any reader travels up unchanged and ends the parse with XOPL_ERR_P12.
 */
#include "xopl/p12.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <memory>
#include <vector>

#include "xcore/base64.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/pkcs8.h"
#include "xopl/sm2.h"
#include "xopl/x509cert.h"

namespace {

// Owns the key and certificates gathered so far, so leaving the parse early frees them. The
// password is only borrowed and must outlive the walk.
struct Walk {
  const char* password;
  PkeyPtr key;
  std::vector<X509Ptr> certs;
};

bool ReadKeyBag(const PKCS12_SAFEBAG* bag, Walk& walk) {
  if (walk.key) return true;  // the first key wins
  // The conversion's return code is not used: key starts out null, so a conversion that delivers
  // nothing leaves walk.key null and fails the bag.
  EVP_PKEY* key = nullptr;
  xopl_pkcs8_toPkey(PKCS12_SAFEBAG_get0_p8inf(bag), &key);
  walk.key.reset(key);
  return walk.key != nullptr;
}

bool ReadShroudedKeyBag(const PKCS12_SAFEBAG* bag, Walk& walk) {
  // Tested before decrypting, so a second shrouded key costs no key derivation and cannot fail the
  // parse.
  if (walk.key) return true;
  Pkcs8Ptr p8(PKCS12_decrypt_skey(bag, walk.password, -1));
  if (!p8) return false;
  EVP_PKEY* key = nullptr;
  xopl_pkcs8_toPkey(p8.get(), &key);
  walk.key.reset(key);
  return walk.key != nullptr;
}

// The bag's localKeyID and friendlyName go with the certificate, as OpenSSL's
// own reader keeps them.
bool ReadCertBag(const PKCS12_SAFEBAG* bag, Walk& walk) {
  // A certificate bag of another type is skipped, which does not count as a failure.
  if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
  X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
  if (!cert) return false;
  const ASN1_TYPE* keyId = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (keyId != nullptr) {
    // A localKeyID of another type fails the parse, whereas a friendlyName of another type is just
    // left out.
    if (keyId->type != V_ASN1_OCTET_STRING ||
        !X509_keyid_set1(cert.get(), keyId->value.octet_string->data,
                         keyId->value.octet_string->length))
      return false;
  }
  const ASN1_TYPE* name = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
  if (name != nullptr && name->type == V_ASN1_BMPSTRING) {
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, name->value.bmpstring);
    // X509_alias_set1 copies the text, so the buffer can be freed at the end of this block, on
    // failure as well.
    OpensslBytesPtr owner(utf8);
    if (len < 0 || !X509_alias_set1(cert.get(), utf8, len)) return false;
  }
  walk.certs.push_back(std::move(cert));
  return true;
}

bool ReadBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Walk& walk) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    bool ok = true;
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        ok = ReadKeyBag(bag, walk);
        break;
      case NID_pkcs8ShroudedKeyBag:
        ok = ReadShroudedKeyBag(bag, walk);
        break;
      case NID_certBag:
        ok = ReadCertBag(bag, walk);
        break;
      case NID_safeContentsBag:
        // Nesting is bounded by the DER decoder's depth limit.
        ok = ReadBags(PKCS12_SAFEBAG_get0_safes(bag), walk);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool ReadSafes(PKCS12* p12, Walk& walk) {
  Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
  if (!safes) return false;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    // Declared inside the loop so that one safe's bags are freed before the next safe is unpacked.
    SafeBagStackPtr bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      case NID_pkcs7_encrypted:
        bags.reset(PKCS12_unpack_p7encdata(safe, walk.password, -1));
        break;
      default:
        // This continues the for loop: a safe of another content type is skipped and does not
        // reach the null check below, which would fail the parse.
        continue;
    }
    if (!bags || !ReadBags(bags.get(), walk)) return false;
  }
  return true;
}

// The two checks report a match differently: xopl_sm2key_setPubKey with 0, X509_check_private_key
// with 1.
bool Matches(X509* cert, EVP_PKEY* key) {
  bool match = xopl_x509cert_isSm2(cert) ? xopl_sm2key_setPubKey(cert, key) == 0
                                         : X509_check_private_key(cert, key) == 1;
  // A mismatch is an answer, not an error to report later.
  if (!match) ERR_clear_error();
  return match;
}

}  // namespace

PKCS12* xopl_p12_fromBase64(const char* text, int32_t textLen) {
  if (text == nullptr || textLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xopl_p12_fromBase64", "text");
    return nullptr;
  }
  // The call without a buffer yields the room to allocate; the second call decodes and gives the
  // actual length.
  int32_t bound = xcore_base64_decode(nullptr, text, textLen, 0);
  if (bound <= 0) return nullptr;
  std::vector<uint8_t> der(static_cast<size_t>(bound));
  int32_t len = xcore_base64_decode(der.data(), text, textLen, bound);
  if (len <= 0) {
    OPENSSL_cleanse(der.data(), der.size());
    XCORE_REPORT("xcore_base64_decode failed %d", len);
    return nullptr;
  }
  const unsigned char* p = der.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, len);
  // A key bag may hold the key unencrypted.
  OPENSSL_cleanse(der.data(), der.size());
  if (p12 == nullptr) xopl_def_printError();
  return p12;
}

int32_t xopl_p12_parse(PKCS12* p12, const char* password, EVP_PKEY** key, X509** cert) {
  // Cleared before the argument check, so a caller that passes one null argument still finds the
  // other output null.
  if (key != nullptr) *key = nullptr;
  if (cert != nullptr) *cert = nullptr;
  if (p12 == nullptr || key == nullptr || cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_p12_parse",
                 p12 == nullptr   ? "p12"
                 : key == nullptr ? "key"
                                  : "cert");
    return XCORE_ERR_ARG;
  }
  // Comes before any bag is decrypted: a wrong password, or a store without a MAC, stops here.
  if (PKCS12_verify_mac(p12, password, -1) != 1) {
    xopl_def_printError();
    return XOPL_ERR_P12;
  }
  Walk walk{password, nullptr, {}};
  if (!ReadSafes(p12, walk)) {
    xopl_def_printError();
    return XOPL_ERR_P12;
  }
  // Last appended first, as OpenSSL takes them off its stack.
  X509Ptr chosen;
  // With certificates A, B, C read in that order and both B and C fitting the key, C is chosen; B
  // and A are still popped and freed. Without a key nothing is chosen, and the parse returns 0
  // with both outputs null.
  while (!walk.certs.empty()) {
    X509Ptr candidate = std::move(walk.certs.back());
    walk.certs.pop_back();
    if (walk.key && !chosen && Matches(candidate.get(), walk.key.get()))
      chosen = std::move(candidate);
  }
  *key = walk.key.release();
  *cert = chosen.release();
  return 0;
}

xopl_store* xopl_store_new_fromP12(PKCS12* p12, const char* password) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  int32_t ret = xopl_p12_parse(p12, password, &key, &cert);
  if (ret != 0) {
    XCORE_REPORT("xopl_p12_parse failed %d", ret);
    return nullptr;
  }
  // The store may end up without a certificate, since the parse also succeeds when none fits the
  // key.
  if (cert != nullptr) xopl_x509cert_init(cert);
  xopl_store* store = xopl_store_new();
  store->pKey = key;
  store->pCert = cert;
  return store;
}
