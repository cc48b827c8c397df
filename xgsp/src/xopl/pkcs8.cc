/*
 * Turns PKCS#8 private keys into EVP_PKEY objects. xopl_pkcs8_toPkey tries OpenSSL first and
 * passes keys that it refuses, or returns as its own SM2 type, to xopl_pkcs8_toSm2Pkey, which
 * checks the algorithm and curve OIDs and builds the key from the raw octets. Once the arguments
 * are accepted, *key is null on every failure; on success the caller owns it.
 */
#include "xopl/pkcs8.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xopl/def.h"
#include "xopl/sm2.h"

namespace {

constexpr char kEcPublicKeyOid[] = "1.2.840.10045.2.1";
constexpr char kSm2CurveOid[] = "1.2.156.10197.1.301";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

int32_t xopl_pkcs8_toSm2Pkey(const PKCS8_PRIV_KEY_INFO* p8, EVP_PKEY** key) {
  if (p8 == nullptr || key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_pkcs8_toSm2Pkey", p8 == nullptr ? "p8" : "key");
    return XCORE_ERR_ARG;
  }
  *key = nullptr;
  const unsigned char* octets = nullptr;
  int octetsLen = 0;
  const X509_ALGOR* alg = nullptr;
  // The fields obtained here and from the algorithm still belong to p8, so nothing is freed on the
  // early returns.
  if (PKCS8_pkey_get0(nullptr, &octets, &octetsLen, &alg, p8) != 1 || alg == nullptr) {
    xopl_def_printError();
    return XOPL_ERR_PKCS8_FIELDS;
  }
  const ASN1_OBJECT* algOid = nullptr;
  int paramType = 0;
  const void* param = nullptr;
  X509_ALGOR_get0(&algOid, &paramType, &param, alg);
  // The curve has to be named by an OID. An RSA key, whose parameters are NULL, stops here with
  // XOPL_ERR_PKCS8_PARAM before its algorithm is looked at.
  if (paramType != V_ASN1_OBJECT || param == nullptr) {
    XCORE_REPORT("xopl_pkcs8_toSm2Pkey parameter type %d error %d", paramType,
                 XOPL_ERR_PKCS8_PARAM);
    return XOPL_ERR_PKCS8_PARAM;
  }
  char algText[128], paramText[128];
  // The final argument 1 asks for dotted numbers instead of names, the form of the constants
  // compared below.
  if (OBJ_obj2txt(algText, sizeof algText, algOid, 1) <= 0 ||
      OBJ_obj2txt(paramText, sizeof paramText, static_cast<const ASN1_OBJECT*>(param), 1) <= 0) {
    xopl_def_printError();
    return XOPL_ERR_OID_TEXT;
  }
  if (!StartsWith(algText, kEcPublicKeyOid) || !StartsWith(paramText, kSm2CurveOid)) {
    XCORE_REPORT("xopl_pkcs8_toSm2Pkey algorithm %s %s error %d", algText, paramText,
                 XOPL_ERR_PKCS8_NOT_SM2);
    return XOPL_ERR_PKCS8_NOT_SM2;
  }
  *key = xopl_key_new_fromEcPrivateKey(octets, octetsLen);
  return *key != nullptr ? 0 : XOPL_ERR_PKCS8_FIELDS;
}

int32_t xopl_pkcs8_toPkey(const PKCS8_PRIV_KEY_INFO* p8, EVP_PKEY** key) {
  if (p8 == nullptr || key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_pkcs8_toPkey", p8 == nullptr ? "p8" : "key");
    return XCORE_ERR_ARG;
  }
  *key = EVP_PKCS82PKEY(p8);
  // OpenSSL 3 reads SM2-curve keys as its own SM2 key type, which the EC key
  // operations of this library cannot use; such keys take our SM2 reading, as
  // they did when OpenSSL refused them.
  if (*key != nullptr && !EVP_PKEY_is_a(*key, "SM2")) return 0;
  // Covers both ways of getting here, as freeing a null key does nothing.
  EVP_PKEY_free(*key);
  *key = nullptr;
  // OpenSSL's error is saved before the queue is cleared, and logged only if the SM2 reading fails
  // too. The returned code is then that of the SM2 reading.
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  int32_t ret = xopl_pkcs8_toSm2Pkey(p8, key);
  if (ret != 0) {
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    XCORE_REPORT("\nOPENSSL ERROR: [%d] %s\n", static_cast<int32_t>(first), text);
  }
  return ret;
}
