// Framing limits of one request.
#pragma once

#include <cstdint>

// A request larger than this is dropped without a reply.
inline constexpr int32_t SVR_MAX_REQUEST = 64 * 1024 * 1024;
// A request that receives no new byte for this long is dropped without a reply.
inline constexpr int32_t SVR_IDLE_TIMEOUT_MS = 5000;
