/*
 * Hashes by kid through OpenSSL's EVP interface. A fixed table gives a kid its NID and digest
 * length, and the NID selects either the local SM3 method or one of OpenSSL's. A context binds
 * that method to an EVP_MD_CTX and is used in the order new, init, updates, final, free; after a
 * final, another init starts the next message. The one-shot function takes the same path with a
 * single update. Functions that return an integer report failure as a negative code.
 */
#include "xopl/digest.h"

#include <openssl/evp.h>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xopl/def.h"

namespace {

// The length is in bytes and lets the one-shot function judge the output size before it makes a
// context.
struct DigestRow {
  int32_t kid;
  int nid;
  const char* name;
  const char* oid;
  int32_t length;
};

// Row order matters: lookups take the first row whose kid matches.
constexpr DigestRow kDigestTable[] = {
    {XCORE_KID_MD5, 4, "MD5", "1.2.840.113549.2.5", 16},
    {XCORE_KID_SHA1, 64, "SHA1", "1.3.14.3.2.26", 20},
    {XCORE_KID_SHA384, 673, "SHA384", "2.16.840.1.101.3.4.2.2", 48},
    {XCORE_KID_SHA256, 672, "SHA256", "2.16.840.1.101.3.4.2.1", 32},
    {XCORE_KID_SHA512, 674, "SHA512", "2.16.840.1.101.3.4.2.3", 64},
    {XCORE_KID_SM3, XOPL_NID_SM3, "SM3", "1.2.156.10197.1.401", 32},
};

// Returns a pointer into the static table, so it stays valid and is not to be freed. A miss is
// logged here, and callers only turn the null into their own result.
const DigestRow* FindRow(int32_t kid) {
  for (const DigestRow& row : kDigestTable) {
    if (row.kid == kid) return &row;
  }
  XCORE_REPORT("xopl_evp_digest_alg_kid2md unkown kid %d error %d", kid, XOPL_ERR_DIGEST_KID);
  return nullptr;
}

}  // namespace

int32_t xopl_evp_digest_alg_kid2nid(int32_t kid) {
  const DigestRow* row = FindRow(kid);
  return row == nullptr ? XOPL_ERR_DIGEST_KID : row->nid;
}

int32_t xopl_evp_digest_alg_kid2size(int32_t kid) {
  const DigestRow* row = FindRow(kid);
  return row == nullptr ? XOPL_ERR_DIGEST_KID : row->length;
}

const EVP_MD* xopl_evp_digest_alg_kid2EvpMd(int32_t kid) {
  int32_t nid = xopl_evp_digest_alg_kid2nid(kid);
  // The table's NIDs are positive and the error code is negative, so the sign tells them apart.
  if (nid < 0) {
    XCORE_REPORT("xopl_evp_digest_alg_kid2nid unkown kid %d kid(%d)", nid, kid);
    return nullptr;
  }
  // This must come before the lookup below: the SM3 type is not registered with OpenSSL and would
  // not be found there. A null from a failed set-up of the method passes straight to the caller.
  if (nid == XOPL_NID_SM3) return xopl_evp_sm3();
  const EVP_MD* md = EVP_get_digestbynid(nid);
  if (md == nullptr) {
    xopl_def_printError();
    XCORE_REPORT("xopl_evp_digest_alg_kid2EvpMd unkown nid %d kid(%d)", XOPL_ERR_DIGEST_NID, kid);
  }
  return md;
}

// Resolves the method first, so an unknown kid allocates nothing. The context takes no data until
// xopl_evp_digest_init has run on it.
xopl_evp_digest_ctx* xopl_evp_digest_new(int32_t kid) {
  const EVP_MD* md = xopl_evp_digest_alg_kid2EvpMd(kid);
  if (md == nullptr) return nullptr;
  EVP_MD_CTX* mdCtx = EVP_MD_CTX_new();
  if (mdCtx == nullptr) return nullptr;
  auto* ctx = static_cast<xopl_evp_digest_ctx*>(xcore_malloc(sizeof(xopl_evp_digest_ctx)));
  ctx->kid = kid;
  ctx->mdCtx = mdCtx;
  ctx->md = md;
  return ctx;
}

void xopl_evp_digest_free(xopl_evp_digest_ctx* ctx) {
  if (ctx == nullptr) return;
  // The EVP context goes first because its pointer lives in the record. The method is shared, not
  // owned, and is left alone.
  EVP_MD_CTX_free(ctx->mdCtx);
  xcore_free(ctx);
}

int32_t xopl_evp_digest_init(xopl_evp_digest_ctx* ctx) {
  if (ctx == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_evp_digest_init", "ctx");
    return XCORE_ERR_ARG;
  }
  if (EVP_DigestInit_ex(ctx->mdCtx, ctx->md, nullptr) != 1) {
    xopl_def_printError();
    XCORE_REPORT("EVP_DigestInit fail %d", XOPL_ERR_DIGEST_INIT);
    return XOPL_ERR_DIGEST_INIT;
  }
  return 0;
}

int32_t xopl_evp_digest_update(xopl_evp_digest_ctx* ctx, const uint8_t* in, int32_t nin) {
  if (ctx == nullptr || in == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_evp_digest_update", ctx == nullptr ? "ctx" : "in");
    return XCORE_ERR_ARG;
  }
  // An empty piece is an error here, so callers with nothing to add must skip the call. Refusing
  // negatives also keeps the cast below from turning them into huge sizes.
  if (nin <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_evp_digest_update", "nin");
    return XCORE_ERR_ARG;
  }
  if (EVP_DigestUpdate(ctx->mdCtx, in, static_cast<size_t>(nin)) != 1) {
    xopl_def_printError();
    XCORE_REPORT("EVP_DigestUpdate fail %d", XOPL_ERR_DIGEST_UPDATE);
    return XOPL_ERR_DIGEST_UPDATE;
  }
  return 0;
}

int32_t xopl_evp_digest_final(xopl_evp_digest_ctx* ctx, uint8_t* out, int32_t nmaxout) {
  if (ctx == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_evp_digest_final", ctx == nullptr ? "ctx" : "out");
    return XCORE_ERR_ARG;
  }
  if (nmaxout <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_evp_digest_final", "nmaxout");
    return XCORE_ERR_ARG;
  }
  // The digest is written whole, so a smaller output is refused rather than overrun.
  if (nmaxout < EVP_MD_get_size(ctx->md)) return XCORE_ERR_BUFSIZE;
  unsigned int len = 0;
  // A call refused above has not touched the running digest, so it can be repeated with a larger
  // output: for SM3, 31 bytes is refused and 32 then works.
  if (EVP_DigestFinal_ex(ctx->mdCtx, out, &len) != 1) {
    xopl_def_printError();
    XCORE_REPORT("EVP_DigestFinal fail %d", XOPL_ERR_DIGEST_FINAL);
    return XOPL_ERR_DIGEST_FINAL;
  }
  return static_cast<int32_t>(len);
}

int32_t xopl_evp_digest_compute(int32_t kid, const uint8_t* in, int32_t nin, uint8_t* out,
                                int32_t nmaxout) {
  if (in == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_evp_digest_compute", in == nullptr ? "in" : "out");
    return XCORE_ERR_ARG;
  }
  if (nin <= 0 || nmaxout <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_evp_digest_compute", nin <= 0 ? "nin" : "nmaxout");
    // The streaming calls answer a length of 0 or less with XCORE_ERR_ARG instead; the tests pin
    // both codes.
    return XCORE_ERR_BUFSIZE;
  }
  int32_t size = xopl_evp_digest_alg_kid2size(kid);
  if (size < 0) return size;
  if (nmaxout < size) return XOPL_ERR_DIGEST_SIZE;
  // The owner frees the context on every way out from here.
  DigestCtxOwner ctx(xopl_evp_digest_new(kid));
  if (ctx == nullptr) return XOPL_ERR_DIGEST_KID;
  int32_t ret = xopl_evp_digest_init(ctx.get());
  if (ret == 0) ret = xopl_evp_digest_update(ctx.get(), in, nin);
  // Each step runs only if the one before returned 0, so ret ends as the digest length or as the
  // first error.
  if (ret == 0) ret = xopl_evp_digest_final(ctx.get(), out, nmaxout);
  return ret;
}
