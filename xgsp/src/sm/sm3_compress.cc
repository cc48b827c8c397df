#include "sm/sm3_compress.h"

#include <bit>
#include <iterator>

// x86_64 always has SSE2; the 64-bit lane moves need x86_64 itself.
#if defined(__x86_64__) || defined(_M_X64)
#define SM3_SSE2 1
#include <emmintrin.h>
#endif

namespace {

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

// One round. Instead of shifting A..H the callers rotate the argument names,
// so each round writes only B, D, F and H (the new C, A, G and E).
//
// E is also kept split as ex ^ er: TT2 of the round that made it and the two
// rotations P0 adds. GG1 = G ^ ((F ^ G) & E), and AND with a fixed mask
// distributes over XOR, so GG1 can start from the halves before P0's last XOR
// is done; that takes one step off the path from one E to the next in rounds
// 16-63. Round is left to the inliner: forcing it in early lets GCC regroup
// these terms, which measures slower.
template <bool kLow>
inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f,
                  uint32_t g, uint32_t& h, uint32_t& ex, uint32_t& er, uint32_t t, uint32_t w,
                  uint32_t wPrime) {
  uint32_t hw = h + w;
  uint32_t dw = d + wPrime;
  uint32_t a12 = std::rotl(a, 12);
  uint32_t ss1 = std::rotl(a12 + t + e, 7);
  uint32_t ss2 = ss1 ^ a12;
  uint32_t tt1, tt2;
  if (kLow) {
    tt1 = ((a ^ b ^ c) + dw) + ss2;  // FF0
    tt2 = ((e ^ f ^ g) + hw) + ss1;  // GG0
  } else {
    uint32_t fg = f ^ g;
    tt1 = ((a & (b ^ c)) + ((b & c) + dw)) + ss2;      // FF1: the two terms share no bits
    tt2 = (((g ^ (fg & ex)) ^ (fg & er)) + hw) + ss1;  // GG1 = g ^ ((f ^ g) & E)
  }
  b = std::rotl(b, 9);
  f = std::rotl(f, 19);
  d = tt1;
  er = std::rotl(tt2, 9) ^ std::rotl(tt2, 17);
  ex = tt2;
  h = tt2 ^ er;  // P0(TT2)
}

// The 64 rounds, four per step: after four name rotations A..H are back in
// place. SM3_ROUNDS4(low, j) is defined by each compressor.
#define SM3_ALL_ROUNDS    \
  SM3_ROUNDS4(true, 0);   \
  SM3_ROUNDS4(true, 4);   \
  SM3_ROUNDS4(true, 8);   \
  SM3_ROUNDS4(true, 12);  \
  SM3_ROUNDS4(false, 16); \
  SM3_ROUNDS4(false, 20); \
  SM3_ROUNDS4(false, 24); \
  SM3_ROUNDS4(false, 28); \
  SM3_ROUNDS4(false, 32); \
  SM3_ROUNDS4(false, 36); \
  SM3_ROUNDS4(false, 40); \
  SM3_ROUNDS4(false, 44); \
  SM3_ROUNDS4(false, 48); \
  SM3_ROUNDS4(false, 52); \
  SM3_ROUNDS4(false, 56); \
  SM3_ROUNDS4(false, 60)

#define SM3_STEP4(low, j, W, WP)                                       \
  Round<low>(a, b, c, d, e, f, g, h, ex, er, t[j], W(0), WP(0));       \
  Round<low>(d, a, b, c, h, e, f, g, ex, er, t[(j) + 1], W(1), WP(1)); \
  Round<low>(c, d, a, b, g, h, e, f, ex, er, t[(j) + 2], W(2), WP(2)); \
  Round<low>(b, c, d, a, f, g, h, e, ex, er, t[(j) + 3], W(3), WP(3))

inline void Feed(uint32_t state[8], uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f, uint32_t g, uint32_t h) {
  state[0] ^= a;
  state[1] ^= b;
  state[2] ^= c;
  state[3] ^= d;
  state[4] ^= e;
  state[5] ^= f;
  state[6] ^= g;
  state[7] ^= h;
}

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

// Portable: the message schedule lives in a rolling window of 16 words. Before
// rounds j..j+3, W[j+4..j+7] are expanded (W' of those rounds needs them) into
// the slots of W[j-12..j-9], each of which has had its last read by then.
void CompressPortable(uint32_t state[8], const uint8_t* block, size_t blocks) {
  const uint32_t* t = kRoundConstants.t;
  for (; blocks > 0; --blocks, block += 64) {
    uint32_t w[16];
    for (int j = 0; j < 16; ++j) w[j] = Load32(block + 4 * j);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ex = e, er = 0;
#define SM3_W(k) w[(j0 + (k)) & 15]
#define SM3_WP(k) (w[(j0 + (k)) & 15] ^ w[(j0 + (k) + 4) & 15])
#define SM3_ROUNDS4(low, j)                                                           \
  {                                                                                   \
    constexpr int j0 = (j);                                                           \
    for (int k = 0; k < 4; ++k) {                                                     \
      if (j0 + k + 4 >= 16) {                                                         \
        w[(j0 + k + 4) & 15] =                                                        \
            Expand(w[(j0 + k + 4) & 15], w[(j0 + k + 11) & 15], w[(j0 + k + 1) & 15], \
                   w[(j0 + k + 7) & 15], w[(j0 + k + 14) & 15]);                      \
      }                                                                               \
    }                                                                                 \
    SM3_STEP4(low, j, SM3_W, SM3_WP);                                                 \
  }
    SM3_ALL_ROUNDS;
#undef SM3_ROUNDS4
#undef SM3_WP
#undef SM3_W
    Feed(state, a, b, c, d, e, f, g, h);
  }
}

#if SM3_SSE2
template <int kBits>
[[gnu::always_inline]] inline __m128i Rotl4(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, kBits), _mm_srli_epi32(x, 32 - kBits));
}

[[gnu::always_inline]] inline __m128i P1x4(__m128i x) {
  return _mm_xor_si128(x, _mm_xor_si128(Rotl4<15>(x), Rotl4<23>(x)));
}

// Four big-endian words; SSE2 has no byte shuffle, so swap the 16-bit halves
// of each word and then the bytes of each half.
[[gnu::always_inline]] inline __m128i Load4(const uint8_t* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// W[j..j+3] from x0..x3 = W[j-16..j-1]. W[j+3] needs W[j], so its lane is
// first computed without that term and then fixed up: P1 is linear over XOR,
// so the missing part is P1(W[j] <<< 15).
[[gnu::always_inline]] inline __m128i Expand4(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  __m128i w13 = _mm_or_si128(_mm_srli_si128(x0, 12), _mm_slli_si128(x1, 4));
  __m128i w9 = _mm_or_si128(_mm_srli_si128(x1, 12), _mm_slli_si128(x2, 4));
  __m128i w6 = _mm_or_si128(_mm_srli_si128(x2, 8), _mm_slli_si128(x3, 8));
  __m128i w3 = _mm_srli_si128(x3, 4);
  __m128i r = P1x4(_mm_xor_si128(_mm_xor_si128(x0, w9), Rotl4<15>(w3)));
  r = _mm_xor_si128(r, _mm_xor_si128(Rotl4<7>(w13), w6));
  return _mm_xor_si128(r, P1x4(Rotl4<15>(_mm_slli_si128(r, 12))));
}

// The four words of v, low lane first, moved out two at a time.
[[gnu::always_inline]] inline void Split(__m128i v, uint32_t out[4]) {
  auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  out[0] = static_cast<uint32_t>(lo);
  out[1] = static_cast<uint32_t>(lo >> 32);
  out[2] = static_cast<uint32_t>(hi);
  out[3] = static_cast<uint32_t>(hi >> 32);
}

// The message schedule is expanded four words at a time in vector registers
// (group n holds W[4n..4n+3]), just before the rounds that first read it.
// It and its vector helpers are always inlined, so each caller below compiles
// them for its own target (and a large caller cannot run out of inlining
// budget and call SSE-encoded helpers from AVX code).
[[gnu::always_inline]] inline void CompressVector(uint32_t state[8], const uint8_t* block,
                                                  size_t blocks) {
  const uint32_t* t = kRoundConstants.t;
  for (; blocks > 0; --blocks, block += 64) {
    __m128i v[17];
    v[0] = Load4(block);
    v[1] = Load4(block + 16);
    v[2] = Load4(block + 32);
    v[3] = Load4(block + 48);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t ex = e, er = 0;
    uint32_t w[4], wp[4];
#define SM3_G(n) v[(n) < 0 ? 0 : (n)]
#define SM3_W(k) w[k]
#define SM3_WP(k) wp[k]
#define SM3_ROUNDS4(low, j)                                                              \
  if ((j) / 4 + 1 >= 4 && (j) / 4 + 1 <= 16) {                                           \
    SM3_G((j) / 4 + 1) =                                                                 \
        Expand4(SM3_G((j) / 4 - 3), SM3_G((j) / 4 - 2), SM3_G((j) / 4 - 1), v[(j) / 4]); \
  }                                                                                      \
  Split(v[(j) / 4], w);                                                                  \
  Split(_mm_xor_si128(v[(j) / 4], v[(j) / 4 + 1]), wp);                                  \
  SM3_STEP4(low, j, SM3_W, SM3_WP)
    SM3_ALL_ROUNDS;
#undef SM3_ROUNDS4
#undef SM3_WP
#undef SM3_W
#undef SM3_G
    Feed(state, a, b, c, d, e, f, g, h);
  }
}

void CompressSse2(uint32_t state[8], const uint8_t* block, size_t blocks) {
  CompressVector(state, block, blocks);
}

// The same code in VEX encoding. Its three-operand forms drop the register
// copies SSE2 needs, and with the split E the rounds are bound by how many
// instructions go through rather than by latency.
[[gnu::target("avx")]] void CompressAvx(uint32_t state[8], const uint8_t* block, size_t blocks) {
  CompressVector(state, block, blocks);
}
#endif

bool Always() {
  return true;
}

constexpr sm3_compressor kCompressors[] = {
    {"portable", CompressPortable, Always},
#if SM3_SSE2
    {"sse2", CompressSse2, Always},
    {"avx", CompressAvx, [] { return __builtin_cpu_supports("avx") != 0; }},
#endif
};

#undef SM3_STEP4
#undef SM3_ALL_ROUNDS

}  // namespace

std::span<const sm3_compressor> sm3_compressors() {
  return kCompressors;
}

void sm3_compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
  static const auto compress = [] {
    __builtin_cpu_init();
    for (size_t i = std::size(kCompressors); i-- > 0;) {
      if (kCompressors[i].supported()) return kCompressors[i].compress;
    }
    return kCompressors[0].compress;
  }();
  compress(state, blocks, count);
}
