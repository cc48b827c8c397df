// Signing with a key held by a CSP, and digests through a CSP. Signatures come
// back as CryptSignHash gives them, least significant byte first; callers turn
// RSA signatures around whole and SM2 signatures with
// xwcyt_misc_reverseSm2Signature.
#pragma once

#include <cstdint>

#include "xcore/unique_free.h"
#include "xplat/capi.h"

struct xwcyt_signctx {
  int32_t digestId;            // digest id used by sign; set after setCert
  HCRYPTPROV provider;         // the CSP handle holding the private key
  int32_t releaseProvider;     // whether free releases provider
  DWORD keySpec;               // AT_KEYEXCHANGE or AT_SIGNATURE
  PCCERT_CONTEXT certificate;  // bound by setCert, not owned
};

// The CryptoAPI hash algorithm of a digest id (SHA-1 for unknown ids).
ALG_ID xwcyt_hashAlgId(int32_t digestId);

xwcyt_signctx* xwcyt_signctx_new();
void xwcyt_signctx_free(xwcyt_signctx* ctx);
// Binds the certificate and its private key; an SM2 certificate sets digestId
// to 110. 0, or -10002, XWCYT_ERR_ACQUIRECONTEXT, XWCYT_ERR_NOUSERKEY, XWCYT_ERR_PRIVATEKEY.
int32_t xwcyt_signctx_setCert(xwcyt_signctx* ctx, PCCERT_CONTEXT cert);
// The signature's length; out, when present, holds 1024 bytes.
int32_t xwcyt_signctx_sign(xwcyt_signctx* ctx, const uint8_t* data, int32_t length, uint8_t* out);
int32_t xwcyt_signctx_signHash(xwcyt_signctx* ctx, const uint8_t* hash, int32_t length,
                               uint8_t* out);
// The digest's length; out, when present, receives it (1024 bytes at most). A
// length <= 0 takes data as a zero-terminated text.
int32_t xwcyt_digest(const uint8_t* data, int32_t length, int32_t digestId, uint8_t* out);

// A CSP digest taken in parts, for data too large to hold at once: begin,
// add the data in any number of pieces, then end. The digests are those of
// xwcyt_digest.
struct xwcyt_digest_ctx;
// A new context in *ctx (free it with xwcyt_digest_free). 0, -260042 when the
// CSP cannot be opened, -260003 when the hash cannot be made.
int32_t xwcyt_digest_begin(int32_t digestId, xwcyt_digest_ctx** ctx);
// Absorbs length > 0 bytes. 0, or -260004.
int32_t xwcyt_digest_add(xwcyt_digest_ctx* ctx, const uint8_t* data, int32_t length);
// The digest's length; out, when present, receives it (1024 bytes at most).
// -260005 when the value cannot be read, -10003 when it would not fit.
int32_t xwcyt_digest_end(xwcyt_digest_ctx* ctx, uint8_t* out);
void xwcyt_digest_free(xwcyt_digest_ctx* ctx);

// Owner of a context from xwcyt_signctx_new.
using SignCtxOwner = UniqueFree<xwcyt_signctx, xwcyt_signctx_free>;
// Owner of a context from xwcyt_digest_begin.
using DigestPartsOwner = UniqueFree<xwcyt_digest_ctx, xwcyt_digest_free>;
