// The calling thread's last platform error, standing in for GetLastError:
// set by the platform wrappers, read by xcore_log_apiError and the dispatcher.
#pragma once

#include <cstdint>

int32_t xcore_getLastError();
void xcore_setLastError(int32_t code);
