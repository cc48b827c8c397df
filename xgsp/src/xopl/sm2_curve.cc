/*
 * Builds the SM2 group once and hands it out by pointer to the rest of the module. The accessor's
 * first caller, or an explicit init, runs Build on a local object, and only a complete result is
 * copied to the global and marked built. Cleanup frees that object, so a pointer taken earlier
 * must not be used after it. The flag and the curve are shared without a lock.
 */
#include "xopl/sm2_curve.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "xcore/log.h"
#include "xopl/def.h"
#include "xopl/sm2.h"

namespace {

// GM/T 0003.5 recommended curve. Gy is derived from Gx when the curve is built.
constexpr const char* kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
constexpr const char* kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr const char* kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr const char* kGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr const char* kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

xopl_sm2_curve_t g_curve;
bool g_built = false;

void FreeCurve(xopl_sm2_curve_t& c) {
  EC_POINT_free(c.g);
  EC_GROUP_free(c.group);
  BN_free(c.p);
  BN_free(c.a);
  BN_free(c.b);
  BN_free(c.gx);
  BN_free(c.gy);
  BN_free(c.n);
  BN_CTX_free(c.ctx);
  c = xopl_sm2_curve_t{};
}

// BN_hex2bn returns the number of hex digits it read, so 64 proves a full 32-byte constant.
bool ParseHex(BIGNUM** bn, const char* hex) {
  return BN_hex2bn(bn, hex) == 64;
}

int32_t Build(xopl_sm2_curve_t& c) {
  if (!ParseHex(&c.p, kP) || !ParseHex(&c.a, kA) || !ParseHex(&c.b, kB) || !ParseHex(&c.gx, kGx) ||
      !ParseHex(&c.n, kN)) {
    return XOPL_ERR_SM2_PARAM;
  }
  c.ctx = BN_CTX_new();
  c.gy = BN_new();
  if (c.ctx == nullptr || c.gy == nullptr) return XOPL_ERR_SM2_EC;
  if (BN_check_prime(c.p, c.ctx, nullptr) != 1) return XOPL_ERR_SM2_BN;
  // p is not a NIST prime, so OpenSSL gives this group the Montgomery method.
  c.group = EC_GROUP_new_curve_GFp(c.p, c.a, c.b, c.ctx);
  if (c.group == nullptr) return XOPL_ERR_SM2_EC;
  c.g = EC_POINT_new(c.group);
  // The y bit 0 selects the even root for Gx, which is the Gy ending in A0.
  if (c.g == nullptr || EC_POINT_set_compressed_coordinates(c.group, c.g, c.gx, 0, c.ctx) != 1 ||
      EC_POINT_is_on_curve(c.group, c.g, c.ctx) != 1 ||
      EC_GROUP_set_generator(c.group, c.g, c.n, BN_value_one()) != 1 ||
      EC_POINT_get_affine_coordinates(c.group, c.g, nullptr, c.gy, c.ctx) != 1) {
    return XOPL_ERR_SM2_EC;
  }
  // Padding to 32 bytes keeps leading zeros, so the offsets 0, 32, 64 and 96 stay fixed.
  if (BN_bn2binpad(c.a, c.zParams, 32) != 32 || BN_bn2binpad(c.b, c.zParams + 32, 32) != 32 ||
      BN_bn2binpad(c.gx, c.zParams + 64, 32) != 32 ||
      BN_bn2binpad(c.gy, c.zParams + 96, 32) != 32) {
    return XOPL_ERR_SM2_EC;
  }
  return 0;
}

}  // namespace

int32_t xopl_sm2_init() {
  if (g_built) return 0;
  xopl_sm2_curve_t c{};
  int32_t ret = Build(c);
  if (ret != 0) {
    xopl_def_printError();
    // Members that Build did not reach are null, which the OpenSSL free functions ignore.
    FreeCurve(c);
    return ret;
  }
  g_curve = c;
  g_built = true;
  return 0;
}

void xopl_sm2_cleanup() {
  if (!g_built) return;
  FreeCurve(g_curve);
  g_built = false;
}

const xopl_sm2_curve_t* xopl_sm2_curve() {
  if (!g_built && xopl_sm2_init() != 0) return nullptr;
  return &g_curve;
}
