#include "xcore/base64.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "xcore/codes.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters a text is decoded from: the standard alphabet, or that and
// the URL-safe one mixed, where '-', '_' and '~' stand for '+', '/' and '='.
enum class Alphabet { kStandard, kUrlSafe };

// Value of each character already shifted into its place of a 4-character
// group (shift[0] for the first character ... shift[3] for the last), so a
// group decodes with four loads and three ORs. A character outside the
// alphabet sets bit 24, which no valid group reaches; '=' counts as 0.
struct DecodeTable {
  static constexpr uint32_t kInvalid = 1u << 24;
  uint32_t shift[4][256];
  constexpr explicit DecodeTable(Alphabet alphabet) : shift() {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 256; ++c) shift[k][c] = kInvalid;
      for (int i = 0; i < 64; ++i) {
        shift[k][static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint32_t>(i) << (18 - 6 * k);
      }
      shift[k][static_cast<uint8_t>('=')] = 0;
      if (alphabet == Alphabet::kUrlSafe) {
        shift[k][static_cast<uint8_t>('-')] = shift[k][static_cast<uint8_t>('+')];
        shift[k][static_cast<uint8_t>('_')] = shift[k][static_cast<uint8_t>('/')];
        shift[k][static_cast<uint8_t>('~')] = 0;
      }
    }
  }
};
constexpr DecodeTable kStandardTable(Alphabet::kStandard);
constexpr DecodeTable kUrlSafeTable(Alphabet::kUrlSafe);

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decodes the 4-character groups of text[0, length) into out, 3 bytes a
// group. False at the first group holding a character outside the alphabet;
// the groups before it are written.
bool DecodeGroups(const DecodeTable& table, uint8_t* out, const uint8_t* text, size_t length) {
  for (size_t i = 0; i < length; i += 4) {
    uint32_t v = table.shift[0][text[i]] | table.shift[1][text[i + 1]] |
                 table.shift[2][text[i + 2]] | table.shift[3][text[i + 3]];
    if (v >= DecodeTable::kInvalid) return false;
    *out++ = static_cast<uint8_t>(v >> 16);
    *out++ = static_cast<uint8_t>(v >> 8);
    *out++ = static_cast<uint8_t>(v);
  }
  return true;
}

#if defined(__x86_64__)

// Decodes 32-character blocks of text[0, length) into 24 bytes each, up to
// the first block holding a character other than the 64 digits (with
// kUrlSafe also '-' and '_'): '=', '~', anything invalid and the last
// length % 32 characters are left to DecodeGroups. Returns the number of
// characters decoded; writes 3 bytes for each 4 of them and no more.
//
// The AVX2 decoder of Muła and Lemire ("Faster Base64 Encoding and Decoding
// Using AVX2 Instructions", 2018): the high and low nibble of each character
// select two bit sets from small tables, which meet only for characters
// outside the alphabet; the high nibble (with '/' told apart) selects the
// offset that turns a character into its value. Multiply-adds then pack the
// four 6-bit values of each group into 3 bytes.
template <Alphabet kAlphabetUsed>
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(uint8_t* out, const uint8_t* text,
                                                        size_t length) {
  const __m256i lutLow = _mm256_setr_epi8(  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i lutHigh = _mm256_setr_epi8(  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(                      //
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i orderBytes = _mm256_setr_epi8(                 //
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
      2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

  size_t done = 0;
  for (; length - done >= 32; done += 32, out += 24) {
    __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done));
    if constexpr (kAlphabetUsed == Alphabet::kUrlSafe) {
      // '-' and '_' become '+' and '/'.
      __m256i dash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('-'));
      __m256i underscore = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('_'));
      chars = _mm256_add_epi8(chars, _mm256_and_si256(dash, _mm256_set1_epi8('+' - '-')));
      chars = _mm256_add_epi8(chars, _mm256_and_si256(underscore, _mm256_set1_epi8('/' - '_')));
    }
    // Every low nibble's set holds bit 0x10, which the high nibbles 0, 1
    // and 8 to 15 (bytes from 0x80) select.
    __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    __m256i low = _mm256_and_si256(chars, nibble);
    __m256i highSet = _mm256_shuffle_epi8(lutHigh, high);
    __m256i lowSet = _mm256_shuffle_epi8(lutLow, low);
    if (!_mm256_testz_si256(lowSet, highSet)) break;
    __m256i roll =
        _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(chars, slash), high));
    __m256i values = _mm256_add_epi8(chars, roll);
    // Per group: 2 x 12 bits, then 24 bits in a little-endian word.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, orderBytes), joinLanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return done;
}

#endif

// DecodeBlocksAvx2 where the processor has AVX2; 0 elsewhere.
size_t DecodeBlocks([[maybe_unused]] Alphabet alphabet, [[maybe_unused]] uint8_t* out,
                    [[maybe_unused]] const uint8_t* text, [[maybe_unused]] size_t length) {
#if defined(__x86_64__)
  static const bool kHasAvx2 = __builtin_cpu_supports("avx2");
  if (kHasAvx2) {
    return alphabet == Alphabet::kUrlSafe
               ? DecodeBlocksAvx2<Alphabet::kUrlSafe>(out, text, length)
               : DecodeBlocksAvx2<Alphabet::kStandard>(out, text, length);
  }
#endif
  return 0;
}

// Decodes text free of blanks and line breaks.
int32_t DecodeClean(Alphabet alphabet, uint8_t* out, const char* text, size_t length,
                    int32_t outCapacity) {
  if (length == 0) return 0;

  int64_t bound = static_cast<int64_t>(length / 4) * 3;
  if (out == nullptr) return static_cast<int32_t>(bound);
  if (outCapacity < bound) return XCORE_ERR_BUFSIZE;

  if (length % 4 != 0) return XCORE_ERR_BUFSIZE;
  // The standard decoder has always dropped '-' at the end, once the length
  // with them is checked; what is left must still be whole groups. In
  // URL-safe text '-' is a digit.
  if (alphabet == Alphabet::kStandard) {
    while (length > 3 && text[length - 1] == '-') --length;
    if (length % 4 != 0) return XCORE_ERR_BUFSIZE;
  }

  int32_t padding = 0;
  for (size_t i = length - 4; i < length; ++i)
    if (text[i] == '=' || (alphabet == Alphabet::kUrlSafe && text[i] == '~')) ++padding;

  // Whole blocks as far as the vector decoder takes them, then the block it
  // stopped at (or the tail) group by group, which also places '=' and
  // reports a bad character exactly where the groups alone would.
  const DecodeTable& table = alphabet == Alphabet::kUrlSafe ? kUrlSafeTable : kStandardTable;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length;) {
    i += DecodeBlocks(alphabet, out + i / 4 * 3, t + i, length - i);
    size_t n = std::min<size_t>(length - i, 32);
    if (!DecodeGroups(table, out + i / 4 * 3, t + i, n)) return XCORE_ERR_BASE64;
    i += n;
  }
  return static_cast<int32_t>(3 * (length / 4)) - padding;
}

int32_t Decode(Alphabet alphabet, uint8_t* out, const char* in, int32_t inLength,
               int32_t outCapacity) {
  if (in == nullptr) return XCORE_ERR_ARG;
  size_t length = inLength >= 1 ? static_cast<size_t>(inLength) : std::strlen(in);

  // Text without blanks, the usual case, is decoded in place in one pass. A
  // blank or line break inside the text fails that pass (it is outside the
  // alphabet), and only then is the text searched for them: they are dropped
  // from a copy, which is decoded instead. The size query looks first.
  const char* end = in + length;
  if (out != nullptr) {
    int32_t n = DecodeClean(alphabet, out, in, length, outCapacity);
    if (n >= 0 || std::find_if(in, end, IsBlank) == end) return n;
  } else if (std::find_if(in, end, IsBlank) == end) {
    return DecodeClean(alphabet, nullptr, in, length, outCapacity);
  }
  std::string stripped;
  stripped.reserve(length);
  for (size_t i = 0; i < length; ++i)
    if (!IsBlank(in[i])) stripped.push_back(in[i]);
  return DecodeClean(alphabet, out, stripped.data(), stripped.size(), outCapacity);
}

}  // namespace

namespace {

// Encodes as xcore_base64_encode does, with digits 62 and 63 and the pad
// character of the alphabet given.
int32_t Encode(const char digits[64], char pad, char* out, const uint8_t* in, int32_t inLength,
               int32_t outCapacity) {
  if (in == nullptr || out == nullptr) return XCORE_ERR_ARG;
  int64_t length = inLength > 0
                       ? inLength
                       : static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(in)));
  int64_t needed = 4 * ((length + 2) / 3);
  if (outCapacity < needed) return XCORE_ERR_BUFSIZE;
  std::memset(out, 0, static_cast<size_t>(outCapacity));

  char* o = out;
  int64_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = digits[(v >> 18) & 63];
    *o++ = digits[(v >> 12) & 63];
    *o++ = digits[(v >> 6) & 63];
    *o++ = digits[v & 63];
  }
  if (int64_t rest = length - i; rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *o++ = digits[(v >> 18) & 63];
    *o++ = digits[(v >> 12) & 63];
    *o++ = rest == 2 ? digits[(v >> 6) & 63] : pad;
    *o++ = pad;
  }
  return static_cast<int32_t>(o - out);
}

constexpr char kUrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

int32_t xcore_base64_encode(char* out, const uint8_t* in, int32_t inLength, int32_t outCapacity) {
  return Encode(kAlphabet, '=', out, in, inLength, outCapacity);
}

int32_t xcore_base64_encodeUrlSafe(char* out, const uint8_t* in, int32_t inLength,
                                   int32_t outCapacity) {
  return Encode(kUrlSafeAlphabet, '~', out, in, inLength, outCapacity);
}

int32_t xcore_base64_decode(uint8_t* out, const char* in, int32_t inLength, int32_t outCapacity) {
  return Decode(Alphabet::kStandard, out, in, inLength, outCapacity);
}

int32_t xcore_base64_decodeUrlSafe(uint8_t* out, const char* in, int32_t inLength,
                                   int32_t outCapacity) {
  return Decode(Alphabet::kUrlSafe, out, in, inLength, outCapacity);
}
