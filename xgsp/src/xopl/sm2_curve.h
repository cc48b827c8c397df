// The process-wide SM2 curve shared by the SM2 files of this module.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>

struct xopl_sm2_curve_t {
  BN_CTX* ctx;  // shared by every SM2 operation; the service uses one thread at a time
  EC_GROUP* group;
  EC_POINT* g;
  BIGNUM* p;
  BIGNUM* a;
  BIGNUM* b;
  BIGNUM* gx;
  BIGNUM* gy;
  BIGNUM* n;
  // a, b, Gx, Gy as 32 big-endian bytes each, the fixed middle of the Z input.
  uint8_t zParams[128];
};

// The curve, built on first use when xopl_sm2_init has not run; null when it
// cannot be built.
const xopl_sm2_curve_t* xopl_sm2_curve();

// The public point of an EC key, decoded onto the SM2 group. Null (with the
// OpenSSL error reported) when the key has no point or it is not on the curve.
EC_POINT* xopl_sm2_pubPointOf(EVP_PKEY* pkey);
EC_POINT* xopl_sm2_pubPointOfEcKey(const EC_KEY* key);
