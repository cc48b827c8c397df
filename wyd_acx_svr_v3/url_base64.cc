/*
 * Swaps the three letters that differ between standard and URL-safe Base64 and wraps the xcore
 * codec with that swap. Decoding maps the caller's text first and then decodes it; encoding maps
 * its own result last. A failure stores its code in the dispatch state, while success leaves the
 * previous code standing.
 */
#include "wyd_acx_svr_v3/url_base64.h"

#include <cstring>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx_svr_v3/service_codes.h"
#include "xcore/base64.h"
#include "xcore/memory.h"

namespace {

int32_t Fail(int32_t code) {
  GetDispatchState()->lastError = code;
  return code;
}

// from and to pair up by position; the fourth element is the literal's zero and is not compared.
int32_t MapInPlace(char* text, const char (&from)[4], const char (&to)[4]) {
  if (text == nullptr) return Fail(WYD_ERR_ARG);
  for (char* p = text; *p != '\0'; ++p) {
    for (int i = 0; i < 3; ++i) {
      if (*p == from[i]) {
        *p = to[i];
        break;
      }
    }
  }
  return 0;
}

}  // namespace

int32_t UrlSafeToBase64(char* text) {
  return MapInPlace(text, "-_~", "+/=");
}

int32_t Base64ToUrlSafe(char* text) {
  return MapInPlace(text, "+/=", "-_~");
}

char* DecodeUrlSafeBase64(char* text) {
  if (UrlSafeToBase64(text) != 0) return nullptr;
  auto length = static_cast<int32_t>(std::strlen(text));
  // Four letters give at most three bytes, so "YWJj" gets 3. The extra byte below keeps the
  // allocation from being empty for an empty text.
  int32_t capacity = length / 4 * 3;
  auto* out = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(capacity) + 1));
  if (xcore_base64_decode(out, text, length, capacity) < 0) {
    xcore_free(out);
    Fail(WYD_ERR_DECODE);
    return nullptr;
  }
  return reinterpret_cast<char*>(out);
}

char* EncodeUrlSafeBase64(const char* text, size_t maxLength) {
  if (text == nullptr) {
    Fail(WYD_ERR_ARG);
    return nullptr;
  }
  // Sizes in 64 bits: a text near 2 GB must fail, not wrap to a small buffer.
  size_t length = strnlen(text, maxLength);
  // Each started group of 3 bytes takes 4 letters, plus one byte for the zero: 2 bytes need 4 / 3
  // * 4 + 1 = 5.
  uint64_t size = (static_cast<uint64_t>(length) + 2) / 3 * 4 + 1;
  if (size > INT32_MAX) {
    Fail(WYD_ERR_ENCODE);
    return nullptr;
  }
  auto* out = static_cast<char*>(xcore_malloc(static_cast<size_t>(size)));
  if (xcore_base64_encode(out, reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(length),
                          static_cast<int32_t>(size)) < 0) {
    xcore_free(out);
    Fail(WYD_ERR_ENCODE);
    return nullptr;
  }
  Base64ToUrlSafe(out);
  return out;
}
