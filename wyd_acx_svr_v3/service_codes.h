// Result codes of the request service that its own layers set.
#pragma once

#include <cstdint>

inline constexpr int32_t SVR_ERR_FIELD = -1001;           // a required argument or field is missing
inline constexpr int32_t SVR_ERR_NO_VALIDITY = -1005;     // no certificate validity text yet
inline constexpr int32_t SVR_ERR_ENCODE = -1010;          // URL-safe Base64 encoding failed
inline constexpr int32_t SVR_ERR_DECODE = -1011;          // a field is not URL-safe Base64
inline constexpr int32_t SVR_ERR_NOT_POST = -1051;        // the request is not a POST
inline constexpr int32_t SVR_ERR_NO_BLANK_LINE = -1052;   // no blank line after the headers
inline constexpr int32_t SVR_ERR_UNKNOWN_METHOD = -2036;  // no "method", or no such method
inline constexpr int32_t SVR_ERR_DUPLICATE_FIELD = -110011;  // a field of that name hash exists
