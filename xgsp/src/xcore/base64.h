// RFC 4648 Base64 with "=" padding and no line breaks.
#pragma once

#include <cstdint>

// Encodes inLength bytes (strlen(in) when inLength <= 0). Returns the number of
// characters written; XCORE_ERR_BUFSIZE when outCapacity cannot hold them. The whole of
// out is zeroed first, so a terminator follows when there is room for one.
int32_t xcore_base64_encode(char* out, const uint8_t* in, int32_t inLength, int32_t outCapacity);

// xcore_base64_encode in the URL-safe alphabet: "-", "_" and "~" in place of
// "+", "/" and "=", so the text can stand in a form body unchanged.
int32_t xcore_base64_encodeUrlSafe(char* out, const uint8_t* in, int32_t inLength,
                                   int32_t outCapacity);

// Decodes inLength characters (strlen(in) when inLength < 1), ignoring blanks
// and line breaks. With out null, returns the largest possible decoded size.
// Otherwise returns the decoded size: 3 bytes for each 4 characters less one
// for each "=" among the last 4; "=" elsewhere counts as the digit 0, and "-"
// at the end is dropped once the length with them is checked. XCORE_ERR_BUFSIZE when
// outCapacity is below 3 bytes for each 4 characters, or their number is not
// a multiple of 4 with the "-" at the end or without them, XCORE_ERR_BASE64 for a
// character outside the alphabet, XCORE_ERR_ARG when in is null. Writes only whole
// groups of 3 bytes, none past the decoded size rounded up to a group.
int32_t xcore_base64_decode(uint8_t* out, const char* in, int32_t inLength, int32_t outCapacity);

// xcore_base64_decode reading the URL-safe alphabet too: "-", "_" and "~"
// stand for "+", "/" and "=", in any mix with the standard characters, so a
// "-" at the end is a digit, not dropped.
int32_t xcore_base64_decodeUrlSafe(uint8_t* out, const char* in, int32_t inLength,
                                   int32_t outCapacity);
