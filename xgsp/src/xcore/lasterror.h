// The calling thread's last platform error, standing in for GetLastError:
// set by the platform wrappers, read by xcore_log_apiError and the dispatcher.
#pragma once

#include <cstdint>

// Windows numbers the system tests by value.
inline constexpr int32_t XCORE_ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t XCORE_ERROR_ALREADY_EXISTS = 183;
inline constexpr int32_t XCORE_ERROR_NO_MORE_ITEMS = 259;

int32_t xcore_getLastError();
void xcore_setLastError(int32_t code);
