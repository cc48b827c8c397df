// SM2 keys as OpenSSL EC keys on our curve. EC_KEY is the only OpenSSL type
// that takes an explicit group, a preset group for the private-key decoder and
// a key-pair check, and OpenSSL 3 marks it deprecated; the suppression stays in
// this file, which is the only one that touches EC_KEY.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/unique_free.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/sm2.h"
#include "xopl/sm2_curve.h"

namespace {

using EcKeyPtr = UniqueFree<EC_KEY, EC_KEY_free>;

// An empty EC key on the SM2 curve; null, with a report, on failure.
EcKeyPtr NewCurveKey() {
  const xopl_sm2_curve_t* curve = xopl_sm2_curve();
  EcKeyPtr key(EC_KEY_new());
  if (curve == nullptr || key == nullptr || EC_KEY_set_group(key.get(), curve->group) != 1) {
    XCORE_REPORT("EC_KEY_set_group error");
    return nullptr;
  }
  return key;
}

// A new EVP_PKEY owning key; null (and key freed) on failure.
EVP_PKEY* Wrap(EcKeyPtr key) {
  PkeyPtr pkey(EVP_PKEY_new());
  if (pkey == nullptr || EVP_PKEY_assign_EC_KEY(pkey.get(), key.get()) != 1) return nullptr;
  key.release();
  return pkey.release();
}

}  // namespace

int32_t xopl_x509cert_isSm2(X509* cert) {
  if (cert == nullptr) return 0;
  ASN1_OBJECT* alg = nullptr;
  if (X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)) != 1 ||
      alg == nullptr) {
    return 0;
  }
  char text[128];
  int len = OBJ_obj2txt(text, sizeof text, alg, 1);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof text) return 0;
  return std::strcmp(text, "1.2.156.10197.1.301") == 0 ||
                 std::strcmp(text, "1.2.840.10045.2.1") == 0
             ? 1
             : 0;
}

int32_t xopl_sm2key_loadPubKey(X509* cert, EC_KEY* key) {
  if (cert == nullptr || key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm2key_loadPubKey", cert == nullptr ? "cert" : "key");
    return XCORE_ERR_ARG;
  }
  const EC_GROUP* group = EC_KEY_get0_group(key);
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  if (group == nullptr || bits == nullptr || bits->length <= 0) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm2key_loadPubKey",
                 group == nullptr ? "group" : "pubkey");
    return XCORE_ERR_ARG;
  }
  EcPointPtr point(EC_POINT_new(group));
  bool ok = point != nullptr &&
            EC_POINT_oct2point(group, point.get(), bits->data, static_cast<size_t>(bits->length),
                               nullptr) == 1 &&
            EC_KEY_set_public_key(key, point.get()) == 1;
  if (!ok) {
    xopl_def_printError();
    return XOPL_ERR_SM2_EC;
  }
  return 0;
}

EVP_PKEY* xopl_key_new_fromCert(X509* cert) {
  if (cert == nullptr) {
    XCORE_REPORT("xopl_key_new_fromCert arg is NULL");
    return nullptr;
  }
  EcKeyPtr key = NewCurveKey();
  if (key == nullptr) return nullptr;
  int32_t ret = xopl_sm2key_loadPubKey(cert, key.get());
  if (ret != 0) {
    XCORE_REPORT("xopl_sm2key_loadPubKey error %d", ret);
    return nullptr;
  }
  return Wrap(std::move(key));
}

int32_t xopl_sm2key_setPubKey(X509* cert, EVP_PKEY* pkey) {
  if (cert == nullptr || pkey == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_sm2key_setPubKey", cert == nullptr ? "cert" : "pkey");
    return XCORE_ERR_ARG;
  }
  // For a key made here this is the key itself, so the point lands in pkey.
  EcKeyPtr key(EVP_PKEY_get1_EC_KEY(pkey));
  if (key == nullptr) {
    xopl_def_printError();
    return XOPL_ERR_SM2_KEYPAIR;
  }
  int32_t ret = xopl_sm2key_loadPubKey(cert, key.get());
  if (ret != 0) {
    XCORE_REPORT("xopl_sm2key_setPubKey error %d", ret);
    return ret;
  }
  if (EC_KEY_check_key(key.get()) != 1) {
    xopl_def_printError();
    return XOPL_ERR_SM2_KEYPAIR;
  }
  return 0;
}

EVP_PKEY* xopl_key_new_fromEcPrivateKey(const uint8_t* der, int32_t len) {
  if (der == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xopl_key_new_fromEcPrivateKey", "der");
    return nullptr;
  }
  EcKeyPtr key = NewCurveKey();
  if (key == nullptr) return nullptr;
  EC_KEY* preset = key.get();
  const unsigned char* p = der;
  // With a preset key the decoder fills that key and leaves it to us on failure.
  if (d2i_ECPrivateKey(&preset, &p, len) == nullptr) {
    xopl_def_printError();
    return nullptr;
  }
  return Wrap(std::move(key));
}

EC_POINT* xopl_sm2_pubPointOfEcKey(const EC_KEY* key) {
  const xopl_sm2_curve_t* curve = xopl_sm2_curve();
  const EC_GROUP* group = key == nullptr ? nullptr : EC_KEY_get0_group(key);
  const EC_POINT* pub = key == nullptr ? nullptr : EC_KEY_get0_public_key(key);
  if (curve == nullptr || group == nullptr || pub == nullptr) return nullptr;
  // Through the encoded form, so that a point of another curve is refused
  // instead of being computed with on the SM2 group.
  uint8_t buf[1 + 2 * 66];
  size_t len =
      EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, curve->ctx);
  EcPointPtr point(EC_POINT_new(curve->group));
  if (len == 0 || point == nullptr ||
      EC_POINT_oct2point(curve->group, point.get(), buf, len, curve->ctx) != 1) {
    xopl_def_printError();
    return nullptr;
  }
  return point.release();
}

EC_POINT* xopl_sm2_pubPointOf(EVP_PKEY* pkey) {
  if (pkey == nullptr) return nullptr;
  return xopl_sm2_pubPointOfEcKey(EVP_PKEY_get0_EC_KEY(pkey));
}

bool xopl_sm2_getPubKeyXY(EVP_PKEY* pkey, BIGNUM** x, BIGNUM** y) {
  if (x == nullptr || y == nullptr) return false;
  const xopl_sm2_curve_t* curve = xopl_sm2_curve();
  EcPointPtr point(xopl_sm2_pubPointOf(pkey));
  if (curve == nullptr || point == nullptr) return false;
  BnPtr bx(BN_new()), by(BN_new());
  if (bx == nullptr || by == nullptr ||
      EC_POINT_get_affine_coordinates(curve->group, point.get(), bx.get(), by.get(), curve->ctx) !=
          1) {
    *x = *y = nullptr;
    return false;
  }
  *x = bx.release();
  *y = by.release();
  return true;
}
