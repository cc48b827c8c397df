// RFC 4648 Base64 with "=" padding and no line breaks.
#pragma once

#include <cstdint>

// Encodes inLength bytes (strlen(in) when inLength <= 0). Returns the number of
// characters written; -10003 when outCapacity cannot hold them. The whole of
// out is zeroed first, so a terminator follows when there is room for one.
int32_t xcore_base64_encode(char* out, const uint8_t* in, int32_t inLength, int32_t outCapacity);

// Decodes inLength characters (strlen(in) when inLength < 1), ignoring blanks
// and line breaks. With out null, returns the largest possible decoded size.
int32_t xcore_base64_decode(uint8_t* out, const char* in, int32_t inLength, int32_t outCapacity);
