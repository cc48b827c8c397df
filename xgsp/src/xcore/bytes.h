// Byte helpers: hexadecimal text and in-place reversal.
#pragma once

#include <cstdint>

// Upper-case hexadecimal, high nibble first. With out null returns 2 * inLen;
// -1 when outSize < 2 * inLen + 1; otherwise zero-fills out, writes the digits
// and returns 2 * inLen. XCORE_ERR_ARG for a missing input or inLen <= 0.
int32_t xcore_bytesToHexString(int32_t outSize, char* out, int32_t inLen, const uint8_t* in);

// Reverses len bytes in place (little-endian CryptoAPI blocks to big-endian).
// 0, or XCORE_ERR_ARG for a missing buffer or len <= 0.
int32_t xcore_bytesReverse(int32_t len, uint8_t* buf);
