/*
 * Runs the SM4 block cipher over whole 16-byte blocks, singly, in ECB or in CBC. sm4_setKey must
 * come first: it expands the key into 32 round keys and stores them reversed for decryption, so
 * that one round loop, CryptBlocks, serves both directions. The loop takes its round function from
 * tables computed at compile time from the S-box, and handles four blocks at once where they do
 * not depend on each other. What lasts between calls is held by the caller: the round keys and,
 * for CBC, the iv.
 */
#include "sm/sm4.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Indexed by the whole byte, 16 entries to a row: 0x12 gives 0x9A. Both the key schedule and the
// data tables are derived from it.
constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

// XORed into the four words of the user key before the first key round.
constexpr uint32_t kFk[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// CK[i] byte j = (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, 32> MakeCk() {
  std::array<uint32_t, 32> ck{};
  // The shift puts j = 0 in the top byte: i = 1 gives 28, 35, 42, 49, that is 0x1C232A31.
  for (uint32_t i = 0; i < 32; ++i)
    for (uint32_t j = 0; j < 4; ++j) ck[i] = (ck[i] << 8) | (((4 * i + j) * 7) & 0xFF);
  return ck;
}
constexpr std::array<uint32_t, 32> kCk = MakeCk();

constexpr uint32_t LinearData(uint32_t b) {
  return b ^ std::rotl(b, 2) ^ std::rotl(b, 10) ^ std::rotl(b, 18) ^ std::rotl(b, 24);
}
// For the key schedule alone, which calls it directly; RoundTables holds only LinearData.
constexpr uint32_t LinearKey(uint32_t b) {
  return b ^ std::rotl(b, 13) ^ std::rotl(b, 23);
}

// Replaces each byte in its own place: 0x00010203 becomes 0xD690E9FE.
constexpr uint32_t Tau(uint32_t a) {
  return (uint32_t{kSbox[a >> 24]} << 24) | (uint32_t{kSbox[(a >> 16) & 0xFF]} << 16) |
         (uint32_t{kSbox[(a >> 8) & 0xFF]} << 8) | kSbox[a & 0xFF];
}

// The data round function T = L(tau(.)) split per input byte: since L is linear
// and commutes with rotation, T(a) is the XOR of four table entries.
struct RoundTables {
  uint32_t t[4][256];
  constexpr RoundTables() : t() {
    for (uint32_t x = 0; x < 256; ++x) {
      // The share of x as the top byte; a byte k places lower gives the same word rotated right by
      // 8k. For x = 0, t[0] holds 0x8ED55B5B and t[1] 0x5B8ED55B.
      uint32_t v = LinearData(uint32_t{kSbox[x]} << 24);
      for (int k = 0; k < 4; ++k) t[k][x] = std::rotr(v, 8 * k);
    }
  }
};
constexpr RoundTables kTables;

inline uint32_t RoundT(uint32_t a) {
  return kTables.t[0][a >> 24] ^ kTables.t[1][(a >> 16) & 0xFF] ^ kTables.t[2][(a >> 8) & 0xFF] ^
         kTables.t[3][a & 0xFF];
}

// Big-endian whatever the host, and p needs no alignment. The bytes are widened first because
// shifting a promoted int by 24 could reach its sign bit.
inline uint32_t Load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// N blocks through the 32 rounds side by side; independent blocks keep the
// table loads of one round in flight together.
template <size_t N>
inline void CryptBlocks(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
  // All input words are loaded before any output is stored, which is what lets in and out be the
  // same buffer.
  uint32_t x[N][4];
  for (size_t b = 0; b < N; ++b)
    for (int w = 0; w < 4; ++w) x[b][w] = Load32(in + 16 * b + 4 * w);
  for (int r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
    // The words are not shifted along: round r + k overwrites x[b][k], the oldest of the four.
    // After four rounds the indexes line up again, so r steps by 4.
    for (int k = 0; k < 4; ++k) {
      uint32_t key = rk[r + k];
#pragma GCC unroll 8
      for (size_t b = 0; b < N; ++b)
        x[b][k] ^= RoundT(x[b][(k + 1) & 3] ^ x[b][(k + 2) & 3] ^ x[b][(k + 3) & 3] ^ key);
    }
  }
  // The output is the last four words in reverse order.
  for (size_t b = 0; b < N; ++b)
    for (int w = 0; w < 4; ++w) Store32(out + 16 * b + 4 * w, x[b][3 - w]);
}

// Blocks per wide pass; it also sizes the buffers in sm4_cbc.
constexpr size_t kLanes = 4;

void XorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < SM4_BLOCK_SIZE; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

}  // namespace

void sm4_setKey(sm4_key* key, const uint8_t userKey[SM4_KEY_SIZE], bool encrypt) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = Load32(userKey + 4 * i) ^ kFk[i];
  uint32_t rk[32];
  for (int i = 0; i < 32; ++i) {
    // The same rolling replacement as in CryptBlocks. Each new word is both the next schedule word
    // and round key i.
    uint32_t next =
        k[i & 3] ^ LinearKey(Tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]));
    k[i & 3] = next;
    rk[i] = next;
  }
  // Decryption is the same 32 rounds with the keys backwards, so a key set for one direction
  // cannot serve the other.
  for (int i = 0; i < 32; ++i) key->rk[i] = encrypt ? rk[i] : rk[31 - i];
}

void sm4_block(const sm4_key* key, const uint8_t in[SM4_BLOCK_SIZE], uint8_t out[SM4_BLOCK_SIZE]) {
  CryptBlocks<1>(key->rk, in, out);
}

void sm4_ecb(const sm4_key* key, const uint8_t* in, uint8_t* out, size_t blocks) {
  // Nine blocks make two wide passes and one single; zero blocks touch nothing. The direction lies
  // in the key alone.
  for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * 16, out += kLanes * 16)
    CryptBlocks<kLanes>(key->rk, in, out);
  for (; blocks > 0; --blocks, in += 16, out += 16) CryptBlocks<1>(key->rk, in, out);
}

void sm4_cbc(const sm4_key* key, uint8_t iv[SM4_BLOCK_SIZE], const uint8_t* in, uint8_t* out,
             size_t blocks, bool encrypt) {
  if (encrypt) {
    // Each block depends on the previous ciphertext: strictly one at a time.
    const uint8_t* chain = iv;
    uint8_t buf[SM4_BLOCK_SIZE];
    for (; blocks > 0; --blocks, in += 16, out += 16) {
      XorBlock(buf, in, chain);
      CryptBlocks<1>(key->rk, buf, out);
      // Points into the output instead of copying. In place this still holds, since the next step
      // writes only the following block.
      chain = out;
    }
    // With zero blocks chain is still iv, and memcpy must not be given overlapping buffers.
    if (chain != iv) std::memcpy(iv, chain, SM4_BLOCK_SIZE);
    return;
  }
  // Decryption: the block cipher runs on independent ciphertext blocks; the
  // ciphertext is kept aside before the output may overwrite it.
  uint8_t saved[kLanes * SM4_BLOCK_SIZE];
  uint8_t plain[kLanes * SM4_BLOCK_SIZE];
  while (blocks > 0) {
    // A remainder below four goes singly: 7 blocks run as 4, 1, 1, 1.
    size_t n = blocks >= kLanes ? kLanes : 1;
    std::memcpy(saved, in, n * SM4_BLOCK_SIZE);
    if (n == kLanes) {
      CryptBlocks<kLanes>(key->rk, saved, plain);
    } else {
      CryptBlocks<1>(key->rk, saved, plain);
    }
    // The first block of a group chains to iv, the last ciphertext block before it; the others
    // chain to their neighbour in saved, as in may already hold plaintext.
    XorBlock(out, plain, iv);
    for (size_t b = 1; b < n; ++b) XorBlock(out + 16 * b, plain + 16 * b, saved + 16 * (b - 1));
    // Also taken from saved, and on each pass, because the next group needs it as much as the
    // caller does.
    std::memcpy(iv, saved + 16 * (n - 1), SM4_BLOCK_SIZE);
    blocks -= n;
    in += n * SM4_BLOCK_SIZE;
    out += n * SM4_BLOCK_SIZE;
  }
}
