// Symmetric encryption by algorithm id over OpenSSL's cipher interface, with a
// padding choice of our own: 0 PKCS#7 (as OpenSSL does it), 1 zero padding,
// 2 none (whole blocks only).
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "xcore/unique_free.h"

inline constexpr int32_t XOPL_ERR_SYMC_ROOM = -152301;     // output too small for the last block
inline constexpr int32_t XOPL_ERR_SYMC_KID = -152302;      // kid not in the table, NID unknown
inline constexpr int32_t XOPL_ERR_SYMC_PADDING = -152303;  // padding mode not 0, 1 or 2
inline constexpr int32_t XOPL_ERR_SYMC_INIT = -152310;
inline constexpr int32_t XOPL_ERR_SYMC_UPDATE = -152311;
inline constexpr int32_t XOPL_ERR_SYMC_FINAL = -152312;
inline constexpr int32_t XOPL_ERR_SYMC_NOCTX = -152313;    // no context could be made
inline constexpr int32_t XOPL_ERR_SYMC_PARTIAL = -152320;  // data not whole blocks

inline constexpr int32_t XOPL_SYMC_PAD_PKCS7 = 0;
inline constexpr int32_t XOPL_SYMC_PAD_ZERO = 1;
inline constexpr int32_t XOPL_SYMC_PAD_NONE = 2;

// One row of the cipher table.
struct xopl_symc_alg {
  int32_t kid;
  int nid;  // 1000 and 1001: our SM4 methods
  const char* name;
  const char* oid;  // null when the cipher has none
  bool hasIv;
};

// The table row of kid, or null (logged with XOPL_ERR_SYMC_KID).
const xopl_symc_alg* xopl_symc_alg_kid2Cipher(int32_t kid);

struct xopl_symc {
  int32_t kid;
  EVP_CIPHER_CTX* ctx;
  uint8_t key[EVP_MAX_KEY_LENGTH];
  int32_t padding;
  // Bytes taken in and handed out so far; their difference is what the
  // context still holds (a partial block, or a held-back last block).
  int64_t totalIn;
  int64_t totalOut;
  // Zero padding on decryption keeps the last plaintext block back itself.
  uint8_t held[EVP_MAX_BLOCK_LENGTH];
  int32_t heldLen;
};

// key: the cipher's key length in bytes; iv: null when the mode takes none.
xopl_symc* xopl_symc_new(int32_t kid, const uint8_t* key, const uint8_t* iv, int32_t encrypt);
int32_t xopl_symc_setPadding(xopl_symc* ctx, int32_t mode);
// Bytes written; out needs room for nin plus one block.
int32_t xopl_symc_update(xopl_symc* ctx, int32_t nmaxout, uint8_t* out, int32_t nin,
                         const uint8_t* in);
// Bytes written by the final step.
int32_t xopl_symc_final(xopl_symc* ctx, int32_t nmaxout, uint8_t* out);
void xopl_symc_free(xopl_symc* ctx);
// Owner of a context from xopl_symc_new.
using SymcOwner = UniqueFree<xopl_symc, xopl_symc_free>;

// new, setPadding, update and final in one call; returns the total length.
int32_t xopl_symc_xxcrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout,
                          int32_t encrypt);
int32_t xopl_symc_encrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout);
int32_t xopl_symc_decrypt(const uint8_t* key, int32_t kid, const uint8_t* iv, int32_t padding,
                          const uint8_t* in, int32_t nin, uint8_t* out, int32_t nmaxout);
