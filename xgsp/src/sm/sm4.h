// SM4 block cipher (GM/T 0002-2012, ISO/IEC 18033-3): 128-bit key, 128-bit
// block, 32 rounds. ECB and CBC over whole blocks; padding is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int SM4_BLOCK_SIZE = 16;
inline constexpr int SM4_KEY_SIZE = 16;

// Round keys in the order they are applied: rk[0..31] for encryption, reversed
// for decryption.
struct sm4_key {
  uint32_t rk[32];
};

void sm4_setKey(sm4_key* key, const uint8_t userKey[SM4_KEY_SIZE], bool encrypt);

// One block; in and out may be the same buffer.
void sm4_block(const sm4_key* key, const uint8_t in[SM4_BLOCK_SIZE], uint8_t out[SM4_BLOCK_SIZE]);

// blocks × 16 bytes. in and out may be the same buffer.
void sm4_ecb(const sm4_key* key, const uint8_t* in, uint8_t* out, size_t blocks);

// CBC with the chaining value in iv, which holds the last ciphertext block on
// return so that consecutive calls continue the chain. key must have been set
// for the direction given. in and out may be the same buffer.
void sm4_cbc(const sm4_key* key, uint8_t iv[SM4_BLOCK_SIZE], const uint8_t* in, uint8_t* out,
             size_t blocks, bool encrypt);
