// The BER to DER converter over arbitrary bytes: it answers with a code and
// never leaves the buffer; what it makes is bounded, reads back with the DER
// cursor, and converts to itself; bytes it would not change it copies as they
// are.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xasn1/xasn1_ber.h"
#include "xasn1/xasn1_cursor.h"
#include "xcore/memory.h"

namespace {

constexpr uint8_t kConstructed = 0x20;

// Reads c as a run of DER elements, going down into constructed ones up to
// the converter's depth; false when the DER cursor refuses one.
bool ReadsAsDer(xasn1_cursor c, int32_t depth) {
  while (c.len > 0) {
    xasn1_cursor element{};
    uint8_t tag = 0;
    int32_t headerLen = 0;
    if (xasn1_cursor_getAnyElement(&c, &element, &tag, &headerLen) < 0) return false;
    if ((tag & kConstructed) != 0 &&
        (depth > XASN1_BER_MAX_DEPTH ||
         !ReadsAsDer({element.data + headerLen, element.len - headerLen}, depth + 1)))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  std::vector<uint8_t> copy(data, data + size);
  const int32_t len = static_cast<int32_t>(size);

  int32_t needs = xasn1_ber_needsConversion(copy.data(), len);
  uint8_t* der = nullptr;
  int32_t derLen = xasn1_ber_toDer(copy.data(), len, &der);
  BytesOwner owner(der);
  // Both walk the same way: the same code, and a copy exactly when nothing changes.
  if ((needs < 0) != (derLen < 0) || (needs < 0 && needs != derLen)) __builtin_trap();
  if (derLen < 0) return 0;
  if (derLen > 2 * len + 6 * (XASN1_BER_MAX_DEPTH + 2)) __builtin_trap();
  if (needs == 0 && (derLen != len || std::memcmp(der, copy.data(), size) != 0)) __builtin_trap();
  if (!ReadsAsDer(xasn1_cursor_of(der, derLen), 1)) __builtin_trap();

  std::vector<uint8_t> out(der, der + derLen);  // exact size again
  if (xasn1_ber_needsConversion(out.data(), derLen) != 0) __builtin_trap();
  uint8_t* again = nullptr;
  int32_t againLen = xasn1_ber_toDer(out.data(), derLen, &again);
  BytesOwner againOwner(again);
  if (againLen != derLen || std::memcmp(again, der, static_cast<size_t>(derLen)) != 0)
    __builtin_trap();
  return 0;
}
