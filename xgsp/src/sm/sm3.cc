#include "sm/sm3.h"

#include <bit>
#include <cstring>

// x86_64 always has SSE2; the 64-bit lane moves need x86_64 itself.
#if defined(__x86_64__) || defined(_M_X64)
#define SM3_SSE2 1
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// Tj <<< (j mod 32) for every round, so no rotation is left for run time.
constexpr auto kRoundConstants = [] {
  struct Table {
    uint32_t t[64];
  } table{};
  for (int j = 0; j < 64; ++j) {
    uint32_t tj = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    table.t[j] = std::rotl(tj, j % 32);
  }
  return table;
}();

inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t P0(uint32_t x) {
  return x ^ std::rotl(x, 9) ^ std::rotl(x, 17);
}
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | ((x | y) & z);
}
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) {
  return ((y ^ z) & x) ^ z;
}

// One round. Instead of shifting A..H the callers rotate the argument names,
// so each round writes only B, D, F and H (the new C, A, G and E).
template <bool kLow>
inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f,
                  uint32_t g, uint32_t& h, uint32_t t, uint32_t w, uint32_t wPrime) {
  uint32_t a12 = std::rotl(a, 12);
  uint32_t ss1 = std::rotl(a12 + e + t, 7);
  uint32_t ss2 = ss1 ^ a12;
  uint32_t tt1 = (kLow ? FF0(a, b, c) : FF1(a, b, c)) + d + ss2 + wPrime;
  uint32_t tt2 = (kLow ? GG0(e, f, g) : GG1(e, f, g)) + h + ss1 + w;
  b = std::rotl(b, 9);
  f = std::rotl(f, 19);
  d = tt1;
  h = P0(tt2);
}

#if SM3_SSE2
template <int kBits>
inline __m128i Rotl4(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, kBits), _mm_srli_epi32(x, 32 - kBits));
}

inline __m128i P1x4(__m128i x) {
  return _mm_xor_si128(x, _mm_xor_si128(Rotl4<15>(x), Rotl4<23>(x)));
}

// Four big-endian words; SSE2 has no byte shuffle, so swap the 16-bit halves
// of each word and then the bytes of each half.
inline __m128i Load4(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// W[j..j+3] from x0..x3 = W[j-16..j-1]. W[j+3] needs W[j], so its lane is
// first computed without that term and then fixed up: P1 is linear over XOR,
// so the missing part is P1(W[j] <<< 15).
inline __m128i Expand4(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  __m128i w13 = _mm_or_si128(_mm_srli_si128(x0, 12), _mm_slli_si128(x1, 4));
  __m128i w9 = _mm_or_si128(_mm_srli_si128(x1, 12), _mm_slli_si128(x2, 4));
  __m128i w6 = _mm_or_si128(_mm_srli_si128(x2, 8), _mm_slli_si128(x3, 8));
  __m128i w3 = _mm_srli_si128(x3, 4);
  __m128i r = P1x4(_mm_xor_si128(_mm_xor_si128(x0, w9), Rotl4<15>(w3)));
  r = _mm_xor_si128(r, _mm_xor_si128(Rotl4<7>(w13), w6));
  return _mm_xor_si128(r, P1x4(Rotl4<15>(_mm_slli_si128(r, 12))));
}

// The four words of v, low lane first, moved out two at a time.
inline void Split(__m128i v, uint32_t out[4]) {
  auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  out[0] = static_cast<uint32_t>(lo);
  out[1] = static_cast<uint32_t>(lo >> 32);
  out[2] = static_cast<uint32_t>(hi);
  out[3] = static_cast<uint32_t>(hi >> 32);
}

// Compresses whole blocks straight from the input. The message schedule is
// expanded four words at a time in vector registers (group n holds
// W[4n..4n+3]), just before the rounds that first read it.
void Compress(uint32_t state[8], const uint8_t* block, size_t blocks) {
  const uint32_t* t = kRoundConstants.t;
  for (; blocks > 0; --blocks, block += 64) {
    __m128i v[17];
    v[0] = Load4(block);
    v[1] = Load4(block + 16);
    v[2] = Load4(block + 32);
    v[3] = Load4(block + 48);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t w[4], wp[4];
#define SM3_G(n) v[(n) < 0 ? 0 : (n)]
    // Four rounds per step: after four name rotations A..H are back in place.
#define SM3_ROUNDS4(low, j)                                                              \
  if ((j) / 4 + 1 >= 4 && (j) / 4 + 1 <= 16) {                                           \
    SM3_G((j) / 4 + 1) =                                                                 \
        Expand4(SM3_G((j) / 4 - 3), SM3_G((j) / 4 - 2), SM3_G((j) / 4 - 1), v[(j) / 4]); \
  }                                                                                      \
  Split(v[(j) / 4], w);                                                                  \
  Split(_mm_xor_si128(v[(j) / 4], v[(j) / 4 + 1]), wp);                                  \
  Round<low>(a, b, c, d, e, f, g, h, t[j], w[0], wp[0]);                                 \
  Round<low>(d, a, b, c, h, e, f, g, t[(j) + 1], w[1], wp[1]);                           \
  Round<low>(c, d, a, b, g, h, e, f, t[(j) + 2], w[2], wp[2]);                           \
  Round<low>(b, c, d, a, f, g, h, e, t[(j) + 3], w[3], wp[3])
#else
inline uint32_t P1(uint32_t x) {
  return x ^ std::rotl(x, 15) ^ std::rotl(x, 23);
}

inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline uint32_t Expand(uint32_t w16, uint32_t w9, uint32_t w3, uint32_t w13, uint32_t w6) {
  return P1(w16 ^ w9 ^ std::rotl(w3, 15)) ^ std::rotl(w13, 7) ^ w6;
}

// Compresses whole blocks straight from the input. The message schedule lives
// in a rolling window of 16 words: W[j+4] is expanded just before round j
// needs it, into the slot of W[j-12], which no later round reads.
void Compress(uint32_t state[8], const uint8_t* block, size_t blocks) {
  const uint32_t* t = kRoundConstants.t;
  for (; blocks > 0; --blocks, block += 64) {
    uint32_t w[16];
    for (int j = 0; j < 16; ++j) w[j] = Load32(block + 4 * j);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define SM3_ROUND(low, j, A, B, C, D, E, F, G, H)                                        \
  if ((j) + 4 >= 16) {                                                                   \
    w[((j) + 4) & 15] = Expand(w[((j) + 4) & 15], w[((j) + 11) & 15], w[((j) + 1) & 15], \
                               w[((j) + 7) & 15], w[((j) + 14) & 15]);                   \
  }                                                                                      \
  Round<low>(A, B, C, D, E, F, G, H, t[j], w[(j)&15], w[(j)&15] ^ w[((j) + 4) & 15])
    // Four rounds per step: after four name rotations A..H are back in place.
#define SM3_ROUNDS4(low, j)                      \
  SM3_ROUND(low, j, a, b, c, d, e, f, g, h);     \
  SM3_ROUND(low, j + 1, d, a, b, c, h, e, f, g); \
  SM3_ROUND(low, j + 2, c, d, a, b, g, h, e, f); \
  SM3_ROUND(low, j + 3, b, c, d, a, f, g, h, e)
#endif
    SM3_ROUNDS4(true, 0);
    SM3_ROUNDS4(true, 4);
    SM3_ROUNDS4(true, 8);
    SM3_ROUNDS4(true, 12);
    SM3_ROUNDS4(false, 16);
    SM3_ROUNDS4(false, 20);
    SM3_ROUNDS4(false, 24);
    SM3_ROUNDS4(false, 28);
    SM3_ROUNDS4(false, 32);
    SM3_ROUNDS4(false, 36);
    SM3_ROUNDS4(false, 40);
    SM3_ROUNDS4(false, 44);
    SM3_ROUNDS4(false, 48);
    SM3_ROUNDS4(false, 52);
    SM3_ROUNDS4(false, 56);
    SM3_ROUNDS4(false, 60);
#undef SM3_ROUNDS4
#undef SM3_ROUND
#undef SM3_G
    state[0] ^= a;
    state[1] ^= b;
    state[2] ^= c;
    state[3] ^= d;
    state[4] ^= e;
    state[5] ^= f;
    state[6] ^= g;
    state[7] ^= h;
  }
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
  if (low < ctx->total[0]) ctx->total[1]++;
  ctx->total[0] = low;

  if (left > 0 && remaining >= 64 - left) {
    size_t fill = 64 - left;
    std::memcpy(ctx->buffer + left, input, fill);
    Compress(ctx->state, ctx->buffer, 1);
    input += fill;
    remaining -= fill;
    left = 0;
  }
  if (remaining >= 64) {
    Compress(ctx->state, input, remaining / 64);
    input += remaining & ~size_t{63};
    remaining &= 63;
  }
  if (remaining > 0) std::memcpy(ctx->buffer + left, input, remaining);
}

void sm3_final(sm3_context* ctx, uint8_t output[32]) {
  static constexpr uint8_t kPadding[64] = {0x80};
  uint32_t hi = ctx->total[1];
  uint32_t lo = ctx->total[0];
  uint8_t bitCount[8];
  Store32(bitCount, (hi << 3) | (lo >> 29));
  Store32(bitCount + 4, lo << 3);

  uint32_t last = lo & 63;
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
