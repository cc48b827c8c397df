/*
 * Signs data or finished hashes with the private key behind a certificate, and computes digests,
 * both through CryptoAPI. A signing context must first be bound to a certificate, which leaves a
 * provider handle and key spec in it; each signature then builds its hash object on that provider.
 * Digests use a provider context of their own and run begin, add, end, free, or all of it in one
 * call. Results pass through a local buffer, and with a null out just their length is returned.
 */
#include "xwcyt/signctx.h"

#include <cstring>

#include "xcore/codes.h"
#include "xcore/kid.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xwcyt/cert.h"
#include "xwcyt/codes.h"
#include "xwcyt/misc.h"

namespace {

// Room for the signature of a 2048-bit RSA key (2048 / 8 = 256 bytes); CryptSignHash fails for a
// longer one.
constexpr DWORD kSignatureBuffer = 256;
constexpr DWORD kHashBuffer = 256;
constexpr int32_t kOutCapacity = 1024;

// Releases the provider when this context owns it; a handle cached on the certificate goes with
// the certificate. Clearing the fields makes a second call harmless. digestId is kept.
void Unbind(xwcyt_signctx* ctx) {
  if (ctx->releaseProvider && ctx->provider != 0) CryptReleaseContext(ctx->provider, 0);
  ctx->provider = 0;
  ctx->releaseProvider = 0;
  ctx->keySpec = 0;
  // The certificate is borrowed: no reference was taken, so none is dropped, and the caller must
  // keep it alive while bound.
  ctx->certificate = nullptr;
}

// Opens the container named by the private properties of a certificate found
// in a key container search.
int32_t BindByProperties(xwcyt_signctx* ctx, PCCERT_CONTEXT cert) {
  uint8_t provider[256];
  uint8_t container[256];
  // These are the names xwcyt_keycontainer_findInProvider attached: provider at 0, container at 1.
  if (xwcyt_cert_countProperties(cert) < 2 || xwcyt_cert_getProperty(cert, 0, provider) < 0 ||
      xwcyt_cert_getProperty(cert, 1, container) < 0) {
    XCORE_API_ERROR("CryptAcquireCertificatePrivateKey");
    return XWCYT_ERR_PRIVATEKEY;
  }
  char16_t* wideProvider = nullptr;
  char16_t* wideContainer = nullptr;
  bool converted = xcore_ansiToWide(reinterpret_cast<char*>(provider), &wideProvider) >= 0 &&
                   xcore_ansiToWide(reinterpret_cast<char*>(container), &wideContainer) >= 0;
  // Both owners are set before converted is tested, so a buffer from a half-finished conversion is
  // freed too.
  Char16Owner providerOwner(wideProvider), containerOwner(wideContainer);
  CryptProvOwner prov;
  if (!converted ||
      !CryptAcquireContextW(prov.out(), wideContainer, wideProvider, PROV_RSA_FULL, 0)) {
    XCORE_API_ERROR("CryptAcquireContext");
    return XWCYT_ERR_ACQUIRECONTEXT;
  }
  CryptKeyOwner key;
  DWORD keySpec = AT_SIGNATURE;
  // The key handle just shows which key exists; signing later names it by keySpec.
  if (!CryptGetUserKey(prov.get(), AT_SIGNATURE, key.out())) {
    keySpec = AT_KEYEXCHANGE;
    if (!CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out())) {
      XCORE_API_ERROR("CryptGetUserKey");
      return XWCYT_ERR_NOUSERKEY;
    }
  }
  // Ownership of the handle moves to ctx, and the flag tells Unbind to release it.
  ctx->provider = prov.release();
  ctx->releaseProvider = 1;
  ctx->keySpec = keySpec;
  return 0;
}

// Signs the hash with the context's key into out.
int32_t Sign(const xwcyt_signctx* ctx, HCRYPTHASH hash, uint8_t* out) {
  BYTE signature[kSignatureBuffer];
  DWORD len = sizeof signature;
  if (!CryptSignHashW(hash, ctx->keySpec, nullptr, 0, signature, &len)) {
    XCORE_API_ERROR("CryptSignHash");
    return XWCYT_ERR_SIGNHASH;
  }
  // The signature is made even when out is null. The bytes stay in CSP order;
  // xwcyt_misc_reverseSm2Signature turns those of an SM2 signature.
  if (out != nullptr && len > static_cast<DWORD>(kOutCapacity)) return XCORE_ERR_BUFSIZE;
  if (out != nullptr) std::memcpy(out, signature, len);
  return static_cast<int32_t>(len);
}

}  // namespace

// An id outside the cases gives SHA-1 rather than an error.
ALG_ID xwcyt_hashAlgId(int32_t digestId) {
  switch (digestId) {
    case XCORE_KID_MD5:
      return CALG_MD5;
    case XCORE_KID_SHA1:
      return CALG_SHA1;
    case XCORE_KID_SHA256:
      return CALG_SHA_256;
    case XCORE_KID_SHA512:
      return CALG_SHA_512;
    case XCORE_KID_SHA384:
      return CALG_SHA_384;
    case XCORE_KID_SM3:
      return CALG_SM3;
    default:
      return CALG_SHA1;
  }
}

xwcyt_signctx* xwcyt_signctx_new() {
  return static_cast<xwcyt_signctx*>(xcore_malloc(sizeof(xwcyt_signctx)));
}

void xwcyt_signctx_free(xwcyt_signctx* ctx) {
  if (ctx == nullptr) return;
  Unbind(ctx);
  xcore_free(ctx);
}

int32_t xwcyt_signctx_setCert(xwcyt_signctx* ctx, PCCERT_CONTEXT cert) {
  if (ctx == nullptr || cert == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_signctx_setCert", ctx == nullptr ? "ctx" : "cert");
    return XCORE_ERR_ARG;
  }
  // The old binding goes first, so after a failure the context is unbound and signing answers
  // XWCYT_ERR_NOTBOUND.
  Unbind(ctx);
  BOOL callerFree = FALSE;
  // With the cache flag the handle may stay with the certificate; callerFree then comes back FALSE
  // and this context must not release it.
  if (CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &ctx->provider,
                                        &ctx->keySpec, &callerFree)) {
    ctx->releaseProvider = callerFree ? 1 : 0;
  } else {
    ctx->provider = 0;
    // Certificates from a container search carry their key's place in private properties, which
    // serve as the fallback here.
    int32_t ret = BindByProperties(ctx, cert);
    if (ret < 0) {
      Unbind(ctx);
      return ret;
    }
  }
  ctx->certificate = cert;
  // SM2 keys sign SM3 hashes, so the digest is set here. For other keys digestId keeps its value.
  if (xwcyt_cert_isSm2(cert) == 1) ctx->digestId = XCORE_KID_SM3;
  return 0;
}

int32_t xwcyt_signctx_sign(xwcyt_signctx* ctx, const uint8_t* data, int32_t length, uint8_t* out) {
  if (ctx == nullptr || data == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_signctx_sign", ctx == nullptr ? "ctx" : "data");
    return XCORE_ERR_ARG;
  }
  if (length <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xwcyt_signctx_sign", "length");
    return XCORE_ERR_ARG;
  }
  if (ctx->certificate == nullptr || ctx->provider == 0) return XWCYT_ERR_NOTBOUND;
  CryptHashOwner hash;
  if (!CryptCreateHash(ctx->provider, xwcyt_hashAlgId(ctx->digestId), 0, 0, hash.out())) {
    XCORE_API_ERROR("CryptCreateHash");
    return XWCYT_ERR_CREATEHASH;
  }
  if (!CryptHashData(hash.get(), data, static_cast<DWORD>(length), 0)) {
    XCORE_API_ERROR("CryptHashData");
    return XWCYT_ERR_HASHDATA;
  }
  // Sign returns the signature length or a negative code, which is passed on unchanged.
  return Sign(ctx, hash.get(), out);
}

int32_t xwcyt_signctx_signHash(xwcyt_signctx* ctx, const uint8_t* hashValue, int32_t length,
                               uint8_t* out) {
  if (ctx == nullptr || hashValue == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_signctx_signHash", ctx == nullptr ? "ctx" : "hash");
    return XCORE_ERR_ARG;
  }
  if (length <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xwcyt_signctx_signHash", "length");
    return XCORE_ERR_ARG;
  }
  if (ctx->certificate == nullptr || ctx->provider == 0) return XWCYT_ERR_NOTBOUND;
  CryptHashOwner hash;
  if (!CryptCreateHash(ctx->provider, xwcyt_hashAlgId(ctx->digestId), 0, 0, hash.out())) {
    XCORE_API_ERROR("CryptCreateHash");
    return XWCYT_ERR_CREATEHASH;
  }
  // The empty hash object is asked for its size, for example 32 bytes for SM3 or 20 for SHA-1.
  DWORD hashSize = 0;
  DWORD len = sizeof hashSize;
  if (!CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &len, 0)) {
    XCORE_API_ERROR("CryptGetHashParam");
    return XWCYT_ERR_GETHASHPARAM;
  }
  // CryptSetHashParam takes no length and reads hashSize bytes, so a shorter hashValue would be
  // read past its end.
  if (static_cast<DWORD>(length) != hashSize) return XWCYT_ERR_HASHLEN;
  if (!CryptSetHashParam(hash.get(), HP_HASHVAL, hashValue, 0)) {
    XCORE_API_ERROR("CryptSetHashParam");
    return XWCYT_ERR_SETHASHPARAM;
  }
  return Sign(ctx, hash.get(), out);
}

// The hash lives inside prov and has to be destroyed before it. prov is a plain handle with no
// owner, so xwcyt_digest_free releases it.
struct xwcyt_digest_ctx {
  HCRYPTPROV prov = 0;
  CryptHashOwner hash;
};

int32_t xwcyt_digest_begin(int32_t digestId, xwcyt_digest_ctx** ctx) {
  if (ctx == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_digest_begin", "ctx");
    return XCORE_ERR_ARG;
  }
  // The SHA-2 algorithms need a provider of type PROV_RSA_AES; the other digests use the default
  // PROV_RSA_FULL provider.
  bool sha2 =
      digestId == XCORE_KID_SHA256 || digestId == XCORE_KID_SHA512 || digestId == XCORE_KID_SHA384;
  DigestPartsOwner parts(new xwcyt_digest_ctx);
  if (!CryptAcquireContextW(&parts->prov, nullptr, sha2 ? MS_ENH_RSA_AES_PROV_W.data() : nullptr,
                            sha2 ? PROV_RSA_AES : PROV_RSA_FULL, 0)) {
    XCORE_API_ERROR("CryptAcquireContext");
    return XWCYT_ERR_DIGESTCSP;
  }
  if (!CryptCreateHash(parts->prov, xwcyt_hashAlgId(digestId), 0, 0, parts->hash.out())) {
    XCORE_API_ERROR("CryptCreateHash");
    return XWCYT_ERR_CREATEHASH;
  }
  *ctx = parts.release();
  return 0;
}

// May be called repeatedly between begin and end; the pieces are hashed as one stream.
int32_t xwcyt_digest_add(xwcyt_digest_ctx* ctx, const uint8_t* data, int32_t length) {
  if (ctx == nullptr || data == nullptr || length <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xwcyt_digest_add", "data");
    return XCORE_ERR_ARG;
  }
  if (!CryptHashData(ctx->hash.get(), data, static_cast<DWORD>(length), 0)) {
    XCORE_API_ERROR("CryptHashData");
    return XWCYT_ERR_HASHDATA;
  }
  return 0;
}

int32_t xwcyt_digest_end(xwcyt_digest_ctx* ctx, uint8_t* out) {
  if (ctx == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_digest_end", "ctx");
    return XCORE_ERR_ARG;
  }
  BYTE value[kHashBuffer];
  DWORD len = sizeof value;
  // Reading the value finishes the hash, so no data can be added afterwards. The context still has
  // to be freed.
  if (!CryptGetHashParam(ctx->hash.get(), HP_HASHVAL, value, &len, 0)) {
    XCORE_API_ERROR("CryptGetHashParam");
    return XWCYT_ERR_GETHASHPARAM;
  }
  if (out != nullptr && len > static_cast<DWORD>(kOutCapacity)) return XCORE_ERR_BUFSIZE;
  if (out != nullptr) std::memcpy(out, value, len);
  return static_cast<int32_t>(len);
}

void xwcyt_digest_free(xwcyt_digest_ctx* ctx) {
  if (ctx == nullptr) return;
  // Destroyed by hand here because the provider is released before delete would run the member's
  // destructor.
  ctx->hash.reset();
  if (ctx->prov != 0 && !CryptReleaseContext(ctx->prov, 0)) XCORE_API_ERROR("CryptReleaseContext");
  delete ctx;
}

int32_t xwcyt_digest(const uint8_t* data, int32_t length, int32_t digestId, uint8_t* out) {
  if (data == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xwcyt_digest", "data");
    return XCORE_ERR_ARG;
  }
  // A length of 0 or less means data is zero-terminated text.
  if (length <= 0) length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(data)));
  xwcyt_digest_ctx* begun = nullptr;
  int32_t result = xwcyt_digest_begin(digestId, &begun);
  DigestPartsOwner parts(begun);
  // xwcyt_digest_add refuses length 0, so for an empty text it is skipped and the digest of no
  // data results.
  if (result == 0 && length > 0) result = xwcyt_digest_add(parts.get(), data, length);
  if (result == 0) result = xwcyt_digest_end(parts.get(), out);
  return result;
}
