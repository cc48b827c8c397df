// URL-safe Base64: RFC 4648 with "-", "_" and "~" in place of "+", "/" and
// "=", so an encoded value can stand in a form body unchanged. Failures set
// the DispatchState's lastError.
#pragma once

#include <cstddef>
#include <cstdint>

int32_t UrlSafeToBase64(char* text);
int32_t Base64ToUrlSafe(char* text);
// Both return a zero-terminated text the caller frees with xcore_free, or null.
// Decoding reads both alphabets, in any mix, and leaves text unchanged.
char* DecodeUrlSafeBase64(const char* text);
// Encodes text up to its first zero byte, reading at most maxLength bytes
// (for data that need not be terminated). WYD_ERR_ENCODE when the result would not
// fit in 2 GB.
char* EncodeUrlSafeBase64(const char* text, size_t maxLength = SIZE_MAX);
