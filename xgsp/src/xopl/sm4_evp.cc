// Custom cipher methods exist in OpenSSL 3 only through the legacy
// EVP_CIPHER_meth_* interface; its deprecation warnings are silenced here and
// nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "xopl/sm4_evp.h"

#include <openssl/crypto.h>

#include <cstring>

#include "sm/sm4.h"

namespace {

// Per-context data: the key and the round keys for the context's direction.
struct Sm4CipherData {
  uint8_t key[SM4_KEY_SIZE];
  sm4_key rounds;
};

Sm4CipherData* DataOf(EVP_CIPHER_CTX* ctx) {
  return static_cast<Sm4CipherData*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

int Sm4Init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  Sm4CipherData* data = DataOf(ctx);
  if (data == nullptr || key == nullptr) return 0;
  std::memcpy(data->key, key, SM4_KEY_SIZE);
  // ECB and CBC decryption both run the block cipher backwards.
  sm4_setKey(&data->rounds, key, enc != 0);
  return 1;
}

int Sm4Cleanup(EVP_CIPHER_CTX* ctx) {
  if (Sm4CipherData* data = DataOf(ctx)) OPENSSL_cleanse(data, sizeof *data);
  return 1;
}

// OpenSSL hands over whole blocks only (it buffers partial ones itself).
int Sm4EcbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  Sm4CipherData* data = DataOf(ctx);
  if (data == nullptr || len % SM4_BLOCK_SIZE != 0) return 0;
  sm4_ecb(&data->rounds, in, out, len / SM4_BLOCK_SIZE);
  return 1;
}

int Sm4CbcCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  Sm4CipherData* data = DataOf(ctx);
  unsigned char* iv = EVP_CIPHER_CTX_iv_noconst(ctx);
  if (data == nullptr || iv == nullptr || len % SM4_BLOCK_SIZE != 0) return 0;
  sm4_cbc(&data->rounds, iv, in, out, len / SM4_BLOCK_SIZE, EVP_CIPHER_CTX_is_encrypting(ctx) != 0);
  return 1;
}

EVP_CIPHER* MakeMethod(int nid, int ivLength, unsigned long mode,
                       int (*doCipher)(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*,
                                       size_t)) {
  EVP_CIPHER* cipher = EVP_CIPHER_meth_new(nid, SM4_BLOCK_SIZE, SM4_KEY_SIZE);
  if (cipher == nullptr || !EVP_CIPHER_meth_set_iv_length(cipher, ivLength) ||
      !EVP_CIPHER_meth_set_flags(cipher, mode) || !EVP_CIPHER_meth_set_init(cipher, Sm4Init) ||
      !EVP_CIPHER_meth_set_do_cipher(cipher, doCipher) ||
      !EVP_CIPHER_meth_set_cleanup(cipher, Sm4Cleanup) ||
      !EVP_CIPHER_meth_set_impl_ctx_size(cipher, sizeof(Sm4CipherData))) {
    EVP_CIPHER_meth_free(cipher);
    return nullptr;
  }
  return cipher;
}

}  // namespace

const EVP_CIPHER* xopl_evp_sm4_ecb() {
  static const EVP_CIPHER* const method =
      MakeMethod(XOPL_NID_SM4_ECB, 0, EVP_CIPH_ECB_MODE, Sm4EcbCipher);
  return method;
}

const EVP_CIPHER* xopl_evp_sm4_cbc() {
  static const EVP_CIPHER* const method =
      MakeMethod(XOPL_NID_SM4_CBC, SM4_BLOCK_SIZE, EVP_CIPH_CBC_MODE, Sm4CbcCipher);
  return method;
}
