/*
 * Hashes a message with SM3 piece by piece: init sets the chaining value, update passes whole
 * 64-byte blocks to sm3_compress and keeps the rest in the buffer, and final pads through update
 * and writes out the state. The low six bits of total also tell how many bytes the buffer holds,
 * so the two must change together.
 */
#include "sm/sm3.h"

#include <cstring>

#include "sm/sm3_compress.h"

namespace {

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void sm3_init(sm3_context* ctx) {
  ctx->total[0] = 0;
  ctx->total[1] = 0;
  std::memcpy(ctx->state, kIv, sizeof kIv);
}

void sm3_update(sm3_context* ctx, const uint8_t* input, int32_t length) {
  if (length <= 0) return;
  size_t remaining = static_cast<size_t>(length);
  size_t left = ctx->total[0] & 63;
  uint32_t low = ctx->total[0] + static_cast<uint32_t>(remaining);
  // An unsigned sum smaller than the old value means the low word wrapped, so one is carried into
  // the high word.
  if (low < ctx->total[0]) ctx->total[1]++;
  ctx->total[0] = low;

  if (left > 0 && remaining >= 64 - left) {
    size_t fill = 64 - left;
    std::memcpy(ctx->buffer + left, input, fill);
    sm3_compress(ctx->state, ctx->buffer, 1);
    input += fill;
    remaining -= fill;
    left = 0;
  }
  if (remaining >= 64) {
    sm3_compress(ctx->state, input, remaining / 64);
    input += remaining & ~size_t{63};
    remaining &= 63;
  }
  if (remaining > 0) std::memcpy(ctx->buffer + left, input, remaining);
}

void sm3_final(sm3_context* ctx, uint8_t output[32]) {
  static constexpr uint8_t kPadding[64] = {0x80};
  // The length is taken before padding, because the sm3_update calls below add to total.
  uint32_t hi = ctx->total[1];
  uint32_t lo = ctx->total[0];
  uint8_t bitCount[8];
  Store32(bitCount, (hi << 3) | (lo >> 29));
  Store32(bitCount + 4, lo << 3);

  uint32_t last = lo & 63;
  // Leaves exactly 8 bytes of a block for the bit count: 3 leftover bytes get 53 of padding (64 in
  // all), 60 get 60 (128 in all).
  uint32_t padLength = last < 56 ? 56 - last : 120 - last;
  sm3_update(ctx, kPadding, static_cast<int32_t>(padLength));
  sm3_update(ctx, bitCount, 8);
  for (int i = 0; i < 8; ++i) Store32(output + 4 * i, ctx->state[i]);
}

void sm3_digest(uint8_t output[32], const uint8_t* input, int32_t length) {
  sm3_context ctx;
  sm3_init(&ctx);
  if (length > 0) sm3_update(&ctx, input, length);
  sm3_final(&ctx, output);
}
