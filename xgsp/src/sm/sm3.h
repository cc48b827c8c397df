// SM3 cryptographic hash (GM/T 0004-2012): 256-bit digest over 512-bit blocks.
#pragma once

#include <cstdint>

inline constexpr int32_t SM3_DIGEST_LENGTH = 32;
inline constexpr int32_t SM3_BLOCK_SIZE = 64;

struct sm3_context {
  uint32_t total[2];   // bytes absorbed: low word, high word
  uint32_t state[8];   // chaining value A..H
  uint8_t buffer[64];  // partial block not yet compressed
};

void sm3_init(sm3_context* ctx);
// Absorbs length bytes; callers pass a positive length only.
void sm3_update(sm3_context* ctx, const uint8_t* input, int32_t length);
// Pads and writes the 32-byte digest; the context is left as it is.
void sm3_final(sm3_context* ctx, uint8_t output[32]);
// One-shot digest; a length <= 0 gives the digest of the empty message.
void sm3_digest(uint8_t output[32], const uint8_t* input, int32_t length);
