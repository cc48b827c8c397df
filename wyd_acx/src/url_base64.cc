#include "wyd_acx/src/url_base64.h"

#include <cstring>

#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/dispatch_state.h"
#include "xcore/base64.h"
#include "xcore/memory.h"

namespace {

int32_t Fail(int32_t code) {
  GetDispatchState()->lastError = code;
  return code;
}

// Three characters and the ones that replace them.
struct CharSwap {
  char from[3];
  char to[3];
};
constexpr CharSwap kToStandard{{'-', '_', '~'}, {'+', '/', '='}};
constexpr CharSwap kToUrlSafe{{'+', '/', '='}, {'-', '_', '~'}};

// Maps a text in place; its length. Over a known length with selects rather
// than branches or table loads, the loop is vectorised: the fields of a large
// post are mapped at memory speed.
size_t MapInPlace(char* text, const CharSwap& swap) {
  // Copies: stores into text could otherwise change swap's bytes.
  const char a = swap.from[0], b = swap.from[1], c = swap.from[2];
  const char toA = swap.to[0], toB = swap.to[1], toC = swap.to[2];
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    char x = text[i];
    x = x == a ? toA : x;
    x = x == b ? toB : x;
    text[i] = x == c ? toC : x;
  }
  return length;
}

}  // namespace

int32_t UrlSafeToBase64(char* text) {
  if (text == nullptr) return Fail(WYD_ERR_ARG);
  MapInPlace(text, kToStandard);
  return 0;
}

int32_t Base64ToUrlSafe(char* text) {
  if (text == nullptr) return Fail(WYD_ERR_ARG);
  MapInPlace(text, kToUrlSafe);
  return 0;
}

char* DecodeUrlSafeBase64(const char* text) {
  if (text == nullptr) {
    Fail(WYD_ERR_ARG);
    return nullptr;
  }
  auto length = static_cast<int32_t>(std::strlen(text));
  int32_t capacity = length / 4 * 3;
  auto* out = static_cast<uint8_t*>(xcore_malloc(static_cast<size_t>(capacity) + 1));
  if (xcore_base64_decodeUrlSafe(out, text, length, capacity) < 0) {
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
  uint64_t size = (static_cast<uint64_t>(length) + 2) / 3 * 4 + 1;
  if (size > INT32_MAX) {
    Fail(WYD_ERR_ENCODE);
    return nullptr;
  }
  auto* out = static_cast<char*>(xcore_malloc(static_cast<size_t>(size)));
  if (xcore_base64_encodeUrlSafe(out, reinterpret_cast<const uint8_t*>(text),
                                 static_cast<int32_t>(length), static_cast<int32_t>(size)) < 0) {
    xcore_free(out);
    Fail(WYD_ERR_ENCODE);
    return nullptr;
  }
  return out;
}
