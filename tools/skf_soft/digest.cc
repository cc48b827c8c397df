/*
 * Starts OpenSSL hash contexts for a numeric digest id and, for SM3 with a public key, feeds the
 * identity hash Z in before any message data. StartDigest picks the algorithm and calls Sm2Z,
 * which gathers the id length, the id, the curve constants and the key's coordinates in one buffer
 * and hashes it in one go. Nothing is kept between calls; failures come back as an empty optional
 * or a null context.
 */
#include "tools/skf_soft/digest.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <algorithm>

#include "xcore/unique_free.h"

namespace skfsoft {

namespace {

constexpr size_t kCoord = 32;

// Pads on the left to the full 32 bytes, so a number with leading zero bytes keeps its width: the
// value 1 becomes 31 zero bytes and 01. A shorter encoding would shift what follows and change Z.
bool AppendBn(std::vector<uint8_t>& out, const BIGNUM* bn) {
  uint8_t buf[kCoord];
  if (BN_bn2binpad(bn, buf, kCoord) != static_cast<int>(kCoord)) return false;
  out.insert(out.end(), buf, buf + kCoord);
  return true;
}

// The fixed part of Z: a, b, xG, yG of the SM2 curve.
bool CurveBytes(std::vector<uint8_t>& out) {
  EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  BnCtxPtr ctx(BN_CTX_new());
  if (!group || !ctx) return false;
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* a = BN_CTX_get(ctx.get());
  BIGNUM* b = BN_CTX_get(ctx.get());
  BIGNUM* x = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  // Once BN_CTX_get fails, later calls on the same context fail too, so testing y covers all five
  // numbers.
  bool ok = y != nullptr && EC_GROUP_get_curve(group.get(), p, a, b, ctx.get()) == 1 &&
            EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), x, y,
                                            ctx.get()) == 1 &&
            AppendBn(out, a) && AppendBn(out, b) && AppendBn(out, x) && AppendBn(out, y);
  BN_CTX_end(ctx.get());
  return ok;
}

}  // namespace

std::optional<std::vector<uint8_t>> Sm2Z(const SKF_ECCPUBLICKEYBLOB& key,
                                         std::span<const uint8_t> id) {
  // ENTL is the identity's length in bits in two bytes.
  if (key.BitLen != 256 || id.size() > 0x1FFF) return std::nullopt;
  // Coordinates are right-aligned: anything in front of the last 32 bytes must be zero.
  auto front_zero = [](const SKF_BYTE* field) {
    return std::all_of(field, field + SKF_ECC_MAX_COORDINATE_LEN - kCoord,
                       [](SKF_BYTE b) { return b == 0; });
  };
  if (!front_zero(key.XCoordinate) || !front_zero(key.YCoordinate)) return std::nullopt;

  std::vector<uint8_t> input;
  // A 16-byte id is 128 bits and is stored as 00 80. The cap of 0x1FFF bytes gives at most 65528
  // bits, which still fits the two bytes.
  size_t bits = id.size() * 8;
  input.push_back(static_cast<uint8_t>(bits >> 8));
  input.push_back(static_cast<uint8_t>(bits));
  input.insert(input.end(), id.begin(), id.end());
  if (!CurveBytes(input)) return std::nullopt;
  const size_t off = SKF_ECC_MAX_COORDINATE_LEN - kCoord;
  input.insert(input.end(), key.XCoordinate + off, key.XCoordinate + SKF_ECC_MAX_COORDINATE_LEN);
  input.insert(input.end(), key.YCoordinate + off, key.YCoordinate + SKF_ECC_MAX_COORDINATE_LEN);

  std::vector<uint8_t> z(kCoord);
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), z.data(), &len, EVP_sm3(), nullptr) != 1 ||
      len != kCoord) {
    return std::nullopt;
  }
  return z;
}

MdCtxPtr StartDigest(SKF_ULONG algId, const SKF_ECCPUBLICKEYBLOB* key,
                     std::span<const uint8_t> id) {
  const EVP_MD* md = nullptr;
  switch (algId) {
    case SGD_SM3:
      md = EVP_sm3();
      break;
    case SGD_SHA1:
      md = EVP_sha1();
      break;
    case SGD_SHA256:
      md = EVP_sha256();
      break;
    default:
      return nullptr;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return nullptr;
  // Key and id count for SM3 only; the SHA digests ignore them, and without a key the id is
  // ignored as well.
  if (algId == SGD_SM3 && key != nullptr) {
    auto z = Sm2Z(*key, id);
    if (!z || EVP_DigestUpdate(ctx.get(), z->data(), z->size()) != 1) return nullptr;
  }
  return ctx;
}

}  // namespace skfsoft
