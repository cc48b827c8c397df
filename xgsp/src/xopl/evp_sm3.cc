// The SM3 method plugged into OpenSSL's digest interface. A digest method of
// our own exists only through the EVP_MD_meth_* calls, which OpenSSL 3 marks
// deprecated; the suppression stays in this file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/evp.h>

#include "sm/sm3.h"
#include "xcore/log.h"
#include "xopl/digest.h"

namespace {

// The SM3 state held in ctx; null, with the reason reported, when ctx or its
// data area is missing.
sm3_context* State(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) {
    XCORE_REPORT("arg null");
    return nullptr;
  }
  auto* sm3 = static_cast<sm3_context*>(EVP_MD_CTX_md_data(ctx));
  if (sm3 == nullptr) XCORE_REPORT("sm3ctx null");
  return sm3;
}

int Sm3Init(EVP_MD_CTX* ctx) {
  sm3_context* sm3 = State(ctx);
  if (sm3 == nullptr) return 0;
  *sm3 = sm3_context{};
  sm3_init(sm3);
  return 1;
}

int Sm3Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  sm3_context* sm3 = State(ctx);
  if (sm3 == nullptr) return 0;
  // sm3_update takes at most INT32_MAX bytes at a time.
  const auto* in = static_cast<const uint8_t*>(data);
  while (count > 0) {
    size_t n = count > 0x40000000 ? 0x40000000 : count;
    sm3_update(sm3, in, static_cast<int32_t>(n));
    in += n;
    count -= n;
  }
  return 1;
}

int Sm3Final(EVP_MD_CTX* ctx, unsigned char* md) {
  sm3_context* sm3 = State(ctx);
  if (sm3 == nullptr) return 0;
  sm3_final(sm3, md);
  return 1;
}

EVP_MD* MakeSm3() {
  EVP_MD* md = EVP_MD_meth_new(XOPL_NID_SM3, NID_undef);
  if (md == nullptr || !EVP_MD_meth_set_result_size(md, SM3_DIGEST_LENGTH) ||
      !EVP_MD_meth_set_input_blocksize(md, SM3_BLOCK_SIZE) ||
      !EVP_MD_meth_set_app_datasize(md, sizeof(sm3_context)) || !EVP_MD_meth_set_flags(md, 0) ||
      !EVP_MD_meth_set_init(md, Sm3Init) || !EVP_MD_meth_set_update(md, Sm3Update) ||
      !EVP_MD_meth_set_final(md, Sm3Final)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  return md;
}

}  // namespace

const EVP_MD* xopl_evp_sm3() {
  // Made once and kept for the life of the process, like OpenSSL's own methods.
  static const EVP_MD* const md = MakeSm3();
  return md;
}
