// The Base64 decoder over arbitrary text, directly and through the URL-safe
// form: it must stay inside its buffers, whatever it decodes must come back
// unchanged through the encoder, and the URL-safe decoder must agree with the
// standard one on the mapped text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wyd_acx/src/url_base64.h"
#include "xcore/base64.h"
#include "xcore/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  // An exact-size copy, so that AddressSanitizer sees a read past the end.
  std::vector<char> text(data, data + size);
  auto n = static_cast<int32_t>(size);

  int32_t bound = xcore_base64_decode(nullptr, text.data(), n, 0);
  if (bound >= 0) {
    std::vector<uint8_t> out(static_cast<size_t>(bound));
    int32_t got = xcore_base64_decode(out.data(), text.data(), n, bound);
    if (got > bound) std::abort();
    if (got > 0) {
      std::vector<char> encoded(static_cast<size_t>((got + 2) / 3 * 4 + 1));
      int32_t e = xcore_base64_encode(encoded.data(), out.data(), got,
                                      static_cast<int32_t>(encoded.size()));
      if (e <= 0) std::abort();
      int32_t room = e / 4 * 3;  // the decoder wants room for whole groups
      std::vector<uint8_t> again(static_cast<size_t>(room));
      int32_t back = xcore_base64_decode(again.data(), encoded.data(), e, room);
      if (back != got || std::memcmp(again.data(), out.data(), static_cast<size_t>(got)) != 0)
        std::abort();
    }
  }

  // The URL-safe decoder gives what the standard one gives on the text mapped
  // to the standard alphabet, and writes the same bytes.
  std::string mapped(text.begin(), text.end());
  for (char& c : mapped) c = c == '-' ? '+' : c == '_' ? '/' : c == '~' ? '=' : c;
  int32_t capacity = n / 4 * 3;
  std::vector<uint8_t> want(static_cast<size_t>(capacity) + 1), got(want);
  int32_t wantRc = xcore_base64_decode(want.data(), mapped.data(), n, capacity);
  int32_t gotRc = xcore_base64_decodeUrlSafe(got.data(), text.data(), n, capacity);
  if (gotRc != wantRc || got != want) std::abort();

  // The field form, over a zero-terminated value.
  std::string field(text.begin(), text.end());
  xcore_free(DecodeUrlSafeBase64(field.c_str()));
  return 0;
}
