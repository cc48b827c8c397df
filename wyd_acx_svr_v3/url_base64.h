// URL-safe Base64: RFC 4648 with "-", "_" and "~" in place of "+", "/" and
// "=", so an encoded value can stand in a form body unchanged. Failures set
// the DispatchState's lastError.
#pragma once

#include <cstdint>

int32_t UrlSafeToBase64(char* text);
int32_t Base64ToUrlSafe(char* text);
// Both return a zero-terminated text the caller frees with xcore_free, or null.
// Decoding maps text to standard Base64 in place first.
char* DecodeUrlSafeBase64(char* text);
char* EncodeUrlSafeBase64(const char* text);
