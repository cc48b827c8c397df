#include "xcore/base64.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "xcore/codes.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each character already shifted into its place of a 4-character
// group (shift[0] for the first character ... shift[3] for the last), so a
// group decodes with four loads and three ORs. A character outside the
// alphabet sets bit 24, which no valid group reaches; '=' counts as 0.
struct DecodeTable {
  static constexpr uint32_t kInvalid = 1u << 24;
  uint32_t shift[4][256];
  constexpr DecodeTable() : shift() {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 256; ++c) shift[k][c] = kInvalid;
      for (int i = 0; i < 64; ++i) {
        shift[k][static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint32_t>(i) << (18 - 6 * k);
      }
      shift[k][static_cast<uint8_t>('=')] = 0;
    }
  }
};
constexpr DecodeTable kDecode;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decodes text free of blanks and line breaks.
int32_t DecodeClean(uint8_t* out, const char* text, size_t length, int32_t outCapacity) {
  if (length == 0) return 0;

  int64_t bound = static_cast<int64_t>(length / 4) * 3;
  if (out == nullptr) return static_cast<int32_t>(bound);
  if (outCapacity < bound) return XCORE_ERR_BUFSIZE;

  while (length > 3 && text[length - 1] == '-') --length;
  if (length % 4 != 0) return XCORE_ERR_BUFSIZE;

  int32_t padding = 0;
  for (size_t i = length - 4; i < length; ++i)
    if (text[i] == '=') ++padding;

  uint8_t* o = out;
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length; i += 4) {
    uint32_t v = kDecode.shift[0][t[i]] | kDecode.shift[1][t[i + 1]] | kDecode.shift[2][t[i + 2]] |
                 kDecode.shift[3][t[i + 3]];
    if (v >= DecodeTable::kInvalid) return XCORE_ERR_BASE64;
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  return static_cast<int32_t>(3 * (length / 4)) - padding;
}

}  // namespace

int32_t xcore_base64_encode(char* out, const uint8_t* in, int32_t inLength, int32_t outCapacity) {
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
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (int64_t rest = length - i; rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return static_cast<int32_t>(o - out);
}

int32_t xcore_base64_decode(uint8_t* out, const char* in, int32_t inLength, int32_t outCapacity) {
  if (in == nullptr) return XCORE_ERR_ARG;
  size_t length = inLength >= 1 ? static_cast<size_t>(inLength) : std::strlen(in);

  // Text without blanks, the usual case, is decoded in place in one pass. A
  // blank or line break inside the text fails that pass (it is outside the
  // alphabet), and only then is the text searched for them: they are dropped
  // from a copy, which is decoded instead. The size query looks first.
  const char* end = in + length;
  if (out != nullptr) {
    int32_t n = DecodeClean(out, in, length, outCapacity);
    if (n >= 0 || std::find_if(in, end, IsBlank) == end) return n;
  } else if (std::find_if(in, end, IsBlank) == end) {
    return DecodeClean(nullptr, in, length, outCapacity);
  }
  std::string stripped;
  stripped.reserve(length);
  for (size_t i = 0; i < length; ++i)
    if (!IsBlank(in[i])) stripped.push_back(in[i]);
  return DecodeClean(out, stripped.data(), stripped.size(), outCapacity);
}
