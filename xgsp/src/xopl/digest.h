// The digest facade: hashing by kid through OpenSSL's digest interface, with
// our own SM3 method standing in for kid 110.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "xcore/unique_free.h"

inline constexpr int32_t XOPL_ERR_DIGEST_KID = -152401;  // unknown kid, or no context
inline constexpr int32_t XOPL_ERR_DIGEST_NID = -152402;  // NID unknown to OpenSSL
inline constexpr int32_t XOPL_ERR_DIGEST_INIT = -152404;
inline constexpr int32_t XOPL_ERR_DIGEST_UPDATE = -152405;
inline constexpr int32_t XOPL_ERR_DIGEST_FINAL = -152406;
inline constexpr int32_t XOPL_ERR_DIGEST_SIZE = -152407;  // output smaller than the digest

// The private type of the SM3 method; not registered with OpenSSL.
inline constexpr int XOPL_NID_SM3 = 2000;

struct xopl_evp_digest_ctx {
  int32_t kid;
  EVP_MD_CTX* mdCtx;
  const EVP_MD* md;
};

// The SM3 method (type 2000, size 32, block 64), a static record.
const EVP_MD* xopl_evp_sm3();

int32_t xopl_evp_digest_alg_kid2nid(int32_t kid);
int32_t xopl_evp_digest_alg_kid2size(int32_t kid);
// Null for an unknown kid or a NID OpenSSL does not know.
const EVP_MD* xopl_evp_digest_alg_kid2EvpMd(int32_t kid);

// Null when the kid has no method.
xopl_evp_digest_ctx* xopl_evp_digest_new(int32_t kid);
void xopl_evp_digest_free(xopl_evp_digest_ctx* ctx);
int32_t xopl_evp_digest_init(xopl_evp_digest_ctx* ctx);
int32_t xopl_evp_digest_update(xopl_evp_digest_ctx* ctx, const uint8_t* in, int32_t nin);
// Returns the digest length; out must have room for the whole digest.
int32_t xopl_evp_digest_final(xopl_evp_digest_ctx* ctx, uint8_t* out, int32_t nmaxout);
// One-shot digest; returns the digest length.
int32_t xopl_evp_digest_compute(int32_t kid, const uint8_t* in, int32_t nin, uint8_t* out,
                                int32_t nmaxout);

// Owner of a context from xopl_evp_digest_new.
using DigestCtxOwner = UniqueFree<xopl_evp_digest_ctx, xopl_evp_digest_free>;
