/*
 * Formats bytes as hexadecimal text and reverses a buffer in place, reporting and refusing null or
 * empty input first.
 */
#include "xcore/bytes.h"

#include <algorithm>
#include <cstring>

#include "xcore/codes.h"
#include "xcore/log.h"

int32_t xcore_bytesToHexString(int32_t outSize, char* out, int32_t inLen, const uint8_t* in) {
  if (in == nullptr || inLen <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xcore_bytesToHexString", "in");
    return XCORE_ERR_ARG;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Doubled in 64 bits: an inLen of 1073741824 gives 2147483648, which the next check refuses
  // instead of overflowing.
  int64_t digits = int64_t{inLen} * 2;
  if (digits > INT32_MAX) return XCORE_ERR_BUFSIZE;
  if (out == nullptr) return static_cast<int32_t>(digits);
  if (outSize < digits + 1) return -1;
  // Clearing all of outSize also supplies the terminator, as the loop writes digits only.
  std::memset(out, 0, static_cast<size_t>(outSize));
  for (int32_t i = 0; i < inLen; ++i) {
    out[2 * i] = kDigits[in[i] >> 4];
    out[2 * i + 1] = kDigits[in[i] & 0x0F];
  }
  return static_cast<int32_t>(digits);
}

int32_t xcore_bytesReverse(int32_t len, uint8_t* buf) {
  if (buf == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xcore_bytesReverse", "buf");
    return XCORE_ERR_ARG;
  }
  std::reverse(buf, buf + len);
  return 0;
}
