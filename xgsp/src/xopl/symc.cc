/*
 * Runs ciphers chosen from a fixed table through OpenSSL's EVP contexts and adds zero padding on
 * top. The id selects a row, the row's NID selects the EVP cipher, and the context made from it is
 * driven by setPadding, one or more updates and a final step. The padding mode has to be chosen
 * before the first update, because decryption may start holding back a block from then on. Update
 * and final share two byte counters, from which they work out the room needed and any incomplete
 * block. The one-shot functions run the same sequence on a context they own.
 */
#include "xopl/symc.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstring>
#include <iterator>

#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xopl/def.h"
#include "xopl/owners.h"
#include "xopl/sm4_evp.h"

namespace {

// Searched by kid from the top. The last column decides whether xopl_symc_new passes the caller's
// IV on; for a row with false, an IV is ignored.
constexpr xopl_symc_alg kCiphers[] = {
    {XCORE_KID_SM4_ECB, XOPL_NID_SM4_ECB, "SM4_ECB", "1.2.156.10197.1.104.1", false},
    {XCORE_KID_SM4_CBC, XOPL_NID_SM4_CBC, "SM4_CBC", "1.2.156.10197.1.104.2", true},
    {XCORE_KID_DES_EDE_ECB, NID_des_ede_ecb, "DES_EDE_ECB", "1.3.14.3.2.17", false},
    {XCORE_KID_DES_EDE3_CBC, NID_des_ede3_cbc, "DES_EDE3_CBC", "1.2.840.113549.3.7", true},
    {XCORE_KID_AES256_ECB, NID_aes_256_ecb, "AES256_ECB", "2.16.840.1.101.3.4.1.41", false},
    {XCORE_KID_AES256_CBC, NID_aes_256_cbc, "AES256_CBC", "2.16.840.1.101.3.4.1.42", true},
    {XCORE_KID_DES_EDE3_ECB, NID_des_ede3_ecb, "DES_EDE3_ECB", nullptr, false},
    {XCORE_KID_RC4, NID_rc4, "RC4", "1.2.840.113549.3.4", false},
    {XCORE_KID_AES128_CBC, NID_aes_128_cbc, "AES128_CBC", "2.16.840.1.101.3.4.1.2", true},
};

// Our own two NIDs are caught before OpenSSL's lookup, which would not return these methods. The
// result may be null, and the caller checks for that.
const EVP_CIPHER* CipherOfNid(int nid) {
  switch (nid) {
    case XOPL_NID_SM4_ECB:
      return xopl_evp_sm4_ecb();
    case XOPL_NID_SM4_CBC:
      return xopl_evp_sm4_cbc();
    default:
      return EVP_get_cipherbynid(nid);
  }
}

int32_t BlockSize(const xopl_symc* ctx) {
  return EVP_CIPHER_CTX_get_block_size(ctx->ctx);
}

// Bytes of an incomplete block inside the context: ciphers only ever
// process whole blocks.
int32_t PartialBlock(const xopl_symc* ctx) {
  // After 20 bytes with a 16-byte block this is 4. RC4 has a block size of 1, so for it the result
  // is always 0.
  return static_cast<int32_t>(ctx->totalIn % BlockSize(ctx));
}

bool ZeroPadDecrypting(const xopl_symc* ctx) {
  return ctx->padding == XOPL_SYMC_PAD_ZERO && !EVP_CIPHER_CTX_is_encrypting(ctx->ctx);
}

// The final step into a scratch block, copied out only when it fits.
int32_t CopyOut(const uint8_t* block, int32_t n, int32_t nmaxout, uint8_t* out) {
  if (n > nmaxout) {
    XCORE_REPORT("xopl_symc_final needs %d bytes, room %d error %d", n, nmaxout, XCORE_ERR_BUFSIZE);
    return XCORE_ERR_BUFSIZE;
  }
  if (n > 0) std::memcpy(out, block, static_cast<size_t>(n));
  return n;
}

int32_t OpenSslFinal(xopl_symc* ctx, int32_t nmaxout, uint8_t* out) {
  uint8_t block[2 * EVP_MAX_BLOCK_LENGTH];
  int n = 0;
  // With padding on, encryption writes the padded last block, a full extra one after whole-block
  // input, and decryption checks and strips it, so damaged padding fails here. With padding off
  // and whole blocks, n stays 0.
  if (!EVP_CipherFinal_ex(ctx->ctx, block, &n)) {
    xopl_def_printError();
    XCORE_REPORT("EVP_CipherFinal fail %d", XOPL_ERR_SYMC_FINAL);
    return XOPL_ERR_SYMC_FINAL;
  }
  return CopyOut(block, n, nmaxout, out);
}

int32_t ZeroPadEncryptFinal(xopl_symc* ctx, int32_t nmaxout, uint8_t* out) {
  int32_t partial = PartialBlock(ctx);
  if (partial == 0) return 0;
  const uint8_t zeros[EVP_MAX_BLOCK_LENGTH] = {};
  uint8_t block[2 * EVP_MAX_BLOCK_LENGTH];
  int n = 0;
  // Topping up the open block with zeros makes OpenSSL emit it through a plain update: after 20
  // bytes, 4 are waiting, 12 zeros go in and 16 bytes come out. Input of whole blocks has already
  // returned 0, so it gains no padding.
  if (!EVP_CipherUpdate(ctx->ctx, block, &n, zeros, BlockSize(ctx) - partial)) {
    xopl_def_printError();
    XCORE_REPORT("EVP_CipherUpdate fail %d", XOPL_ERR_SYMC_FINAL);
    return XOPL_ERR_SYMC_FINAL;
  }
  return CopyOut(block, n, nmaxout, out);
}

// Undoes zero padding on the block that update kept back. A held block 41 42 43 followed by 13
// zeros gives 3 bytes, and an all-zero one gives 1. Zeros that ended the real plaintext are
// stripped too, as nothing tells them apart from padding.
int32_t ZeroPadDecryptFinal(xopl_symc* ctx, int32_t nmaxout, uint8_t* out) {
  if (PartialBlock(ctx) != 0) {
    XCORE_REPORT("xopl_symc_final ciphertext not whole blocks error %d", XOPL_ERR_SYMC_PARTIAL);
    return XOPL_ERR_SYMC_PARTIAL;
  }
  // The held-back block loses its trailing zeros, but keeps its first byte.
  int32_t n = ctx->heldLen;
  while (n > 1 && ctx->held[n - 1] == 0) --n;
  if (n > nmaxout) {
    XCORE_REPORT("xopl_symc_final needs %d bytes, room %d error %d", n, nmaxout,
                 XOPL_ERR_SYMC_ROOM);
    return XOPL_ERR_SYMC_ROOM;
  }
  if (n > 0) std::memcpy(out, ctx->held, static_cast<size_t>(n));
  // Cleared only after the copy, so a call refused for lack of room can be repeated with a larger
  // buffer.
  ctx->heldLen = 0;
  return n;
}

int32_t NoPadFinal(xopl_symc* ctx, int32_t nmaxout, uint8_t* out) {
  // Tested before OpenSSL's final step, which would also fail on an incomplete block, so that the
  // caller gets the more exact XOPL_ERR_SYMC_PARTIAL.
  if (PartialBlock(ctx) != 0) {
    XCORE_REPORT("xopl_symc_final data not whole blocks error %d", XOPL_ERR_SYMC_PARTIAL);
    return XOPL_ERR_SYMC_PARTIAL;
  }
  return OpenSslFinal(ctx, nmaxout, out);
}

}  // namespace

const xopl_symc_alg* xopl_symc_alg_kid2Cipher(int32_t kid) {
  for (const xopl_symc_alg& row : kCiphers)
    if (row.kid == kid) return &row;
  XCORE_REPORT("xopl_symc_alg_kid2Cipher unkown kid %d error %d", kid, XOPL_ERR_SYMC_KID);
  return nullptr;
}

xopl_symc* xopl_symc_new(int32_t kid, const uint8_t* key, const uint8_t* iv, int32_t encrypt) {
  if (key == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_symc_new", "key");
    return nullptr;
  }
  const xopl_symc_alg* alg = xopl_symc_alg_kid2Cipher(kid);
  if (alg == nullptr) return nullptr;
  const EVP_CIPHER* cipher = CipherOfNid(alg->nid);
  if (cipher == nullptr) {
    xopl_def_printError();
    XCORE_REPORT("kid2cipher unkown nid %d", alg->nid);
    return nullptr;
  }
  CipherCtxPtr evp(EVP_CIPHER_CTX_new());
  if (evp == nullptr || !EVP_CipherInit_ex(evp.get(), cipher, nullptr, key,
                                           alg->hasIv ? iv : nullptr, encrypt ? 1 : 0)) {
    xopl_def_printError();
    XCORE_REPORT("Evp_CipherInit fail %d", XOPL_ERR_SYMC_INIT);
    return nullptr;
  }
  // Padding, counters and heldLen are not set here: they rely on xcore_malloc returning zeroed
  // memory, which also makes PKCS#7, mode 0, the default. Until release below, evp still owns the
  // OpenSSL context.
  auto* ctx = static_cast<xopl_symc*>(xcore_malloc(sizeof(xopl_symc)));
  ctx->kid = kid;
  std::memcpy(ctx->key, key, static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(evp.get())));
  ctx->ctx = evp.release();
  return ctx;
}

int32_t xopl_symc_setPadding(xopl_symc* ctx, int32_t mode) {
  if (ctx == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_symc_setPadding", "ctx");
    return XCORE_ERR_ARG;
  }
  // Any number is accepted here. An unknown mode such as 7 runs through update with OpenSSL's
  // padding off and is refused only by xopl_symc_final.
  ctx->padding = mode;
  // Zero padding is done here, so OpenSSL pads only in mode 0.
  EVP_CIPHER_CTX_set_padding(ctx->ctx, mode == XOPL_SYMC_PAD_PKCS7 ? 1 : 0);
  return 0;
}

int32_t xopl_symc_update(xopl_symc* ctx, int32_t nmaxout, uint8_t* out, int32_t nin,
                         const uint8_t* in) {
  const char* missing = ctx == nullptr   ? "ctx"
                        : in == nullptr  ? "in"
                        : out == nullptr ? "out"
                                         : nullptr;
  if (missing != nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_symc_update", missing);
    return XCORE_ERR_ARG;
  }
  if (nin <= 0 || nmaxout <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_symc_update", nin <= 0 ? "nin" : "nmaxout");
    return XCORE_ERR_ARG;
  }
  // OpenSSL writes without knowing the room: at most what it still holds
  // plus the new input.
  int64_t most = ctx->totalIn - ctx->totalOut + nin;
  // With 15 bytes waiting and 16 new ones, room for 31 is asked for, although only 16 would be
  // written. The refusal comes before the cipher sees the input, so the same call can be repeated
  // with more room.
  if (most > nmaxout) {
    XCORE_REPORT("xopl_symc_update may need %lld bytes, room %d error %d",
                 static_cast<long long>(most), nmaxout, XCORE_ERR_BUFSIZE);
    return XCORE_ERR_BUFSIZE;
  }
  int n = 0;
  if (!EVP_CipherUpdate(ctx->ctx, out, &n, in, nin)) {
    xopl_def_printError();
    XCORE_REPORT("EVP_CipherUpdate fail %d", XOPL_ERR_SYMC_UPDATE);
    return XOPL_ERR_SYMC_UPDATE;
  }
  if (ZeroPadDecrypting(ctx) && n > 0) {
    // Hand out the previously held block and keep this call's last one back,
    // as OpenSSL does while its own padding is on.
    int32_t bs = BlockSize(ctx);
    uint8_t last[EVP_MAX_BLOCK_LENGTH];
    // The last block is saved first, because the shift below may overwrite it. With 16-byte
    // blocks, a first call yielding 32 bytes hands out 16 and holds 16; a next call yielding 16
    // hands out the held block and keeps the new one, so n is 16 again.
    std::memcpy(last, out + n - bs, static_cast<size_t>(bs));
    std::memmove(out + ctx->heldLen, out, static_cast<size_t>(n - bs));
    std::memcpy(out, ctx->held, static_cast<size_t>(ctx->heldLen));
    n = n - bs + ctx->heldLen;
    std::memcpy(ctx->held, last, static_cast<size_t>(bs));
    ctx->heldLen = bs;
  }
  // Counted after the hold-back, so the difference of the totals includes the held block. A failed
  // call has returned earlier and counts nothing.
  ctx->totalIn += nin;
  ctx->totalOut += n;
  return n;
}

int32_t xopl_symc_final(xopl_symc* ctx, int32_t nmaxout, uint8_t* out) {
  if (ctx == nullptr || out == nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_symc_final", ctx == nullptr ? "ctx" : "out");
    return XCORE_ERR_ARG;
  }
  // Zero room is allowed here, unlike in update, because the final step may have nothing to write.
  if (nmaxout < 0) {
    XCORE_REPORT("%s arg %s is < 0", "xopl_symc_final", "nmaxout");
    return XCORE_ERR_ARG;
  }
  int32_t n;
  switch (ctx->padding) {
    case XOPL_SYMC_PAD_PKCS7:
      n = OpenSslFinal(ctx, nmaxout, out);
      break;
    case XOPL_SYMC_PAD_ZERO:
      n = ZeroPadDecrypting(ctx) ? ZeroPadDecryptFinal(ctx, nmaxout, out)
                                 : ZeroPadEncryptFinal(ctx, nmaxout, out);
      break;
    case XOPL_SYMC_PAD_NONE:
      n = NoPadFinal(ctx, nmaxout, out);
      break;
    default:
      XCORE_REPORT("xopl_symc_final padding %d error %d", ctx->padding, XOPL_ERR_SYMC_PADDING);
      return XOPL_ERR_SYMC_PADDING;
  }
  if (n > 0) ctx->totalOut += n;
  return n;
}

void xopl_symc_free(xopl_symc* ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_CTX_free(ctx->ctx);
  // Wipes the key copy and any held plaintext. The OpenSSL context has to be freed first, since
  // this also erases the pointer to it.
  OPENSSL_cleanse(ctx, sizeof *ctx);
  xcore_free(ctx);
}

int32_t xopl_symc_xxcrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout,
                          int32_t encrypt) {
  const char* missing = key == nullptr   ? "key"
                        : in == nullptr  ? "in"
                        : out == nullptr ? "out"
                                         : nullptr;
  if (missing != nullptr) {
    XCORE_REPORT("%s arg %s is NULL", "xopl_symc_xxcrypt", missing);
    return XCORE_ERR_ARG;
  }
  if (nin <= 0 || nmaxout <= 0) {
    XCORE_REPORT("%s arg %s is <= 0", "xopl_symc_xxcrypt", nin <= 0 ? "nin" : "nmaxout");
    return XCORE_ERR_ARG;
  }
  SymcOwner ctx(xopl_symc_new(kid, key, iv, encrypt));
  if (ctx == nullptr) return XOPL_ERR_SYMC_NOCTX;
  xopl_symc_setPadding(ctx.get(), padding);
  // Update asks for room for all of nin, so even decryption needs nmaxout >= nin, though the
  // plaintext may be shorter.
  int32_t result = xopl_symc_update(ctx.get(), nmaxout, out, nin, in);
  if (result >= 0) {
    // Final continues right behind update's output with the room left. Encrypting 20 bytes with a
    // 16-byte block and room 52: update writes 16, final gets 36 and writes 16, total 32.
    int32_t last = xopl_symc_final(ctx.get(), nmaxout - result, out + result);
    result = last < 0 ? last : result + last;
  }
  return result;
}

int32_t xopl_symc_encrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout) {
  return xopl_symc_xxcrypt(key, kid, iv, padding, in, nin, out, nmaxout, 1);
}

int32_t xopl_symc_decrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout) {
  return xopl_symc_xxcrypt(key, kid, iv, padding, in, nin, out, nmaxout, 0);
}
