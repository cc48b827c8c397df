// Result codes shared by every library module.
#pragma once

#include <cstdint>

inline constexpr int32_t XCORE_ERR_ARG = -10002;      // missing or empty argument
inline constexpr int32_t XCORE_ERR_BUFSIZE = -10003;  // output too small / bad input length
inline constexpr int32_t XCORE_ERR_RANGE = -10004;    // position outside the content
inline constexpr int32_t XCORE_ERR_BASE64 = -110004;  // character outside the Base64 alphabet
