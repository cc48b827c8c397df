#include <cstring>

#include "xutil/skf.h"

namespace {

constexpr size_t kHalf = 32;

// A minimal INTEGER of the unsigned big-endian value: no leading zero bytes,
// one 0x00 in front when the top bit is set.
size_t PutInteger(const uint8_t* value, uint8_t* out) {
  size_t skip = 0;
  while (skip < kHalf - 1 && value[skip] == 0) ++skip;
  size_t len = kHalf - skip;
  bool pad = (value[skip] & 0x80) != 0;
  out[0] = 0x02;
  out[1] = static_cast<uint8_t>(len + (pad ? 1 : 0));
  size_t pos = 2;
  if (pad) out[pos++] = 0x00;
  std::memcpy(out + pos, value + skip, len);
  return pos + len;
}

}  // namespace

int32_t xutil_skf_sm2SignatureDer(const uint8_t* r, const uint8_t* s, uint8_t* out) {
  uint8_t body[2 * (2 + 1 + kHalf)];
  size_t len = PutInteger(r, body);
  len += PutInteger(s, body + len);
  out[0] = 0x30;
  out[1] = static_cast<uint8_t>(len);
  std::memcpy(out + 2, body, len);
  return static_cast<int32_t>(len + 2);
}
