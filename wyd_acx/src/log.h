// The engine's log: one current LogFile for the process, opened and closed by
// request, and the printf-style entry points every layer above the libraries uses.
#pragma once

#include <cstdint>

inline constexpr int32_t WYD_ERR_LOG_PATH = -1001;    // missing or empty path
inline constexpr int32_t WYD_ERR_LOG_CREATE = -3009;  // the log could not be made

int32_t wyd_acx_setLog(const char* path, int32_t sizeLimitKiB);
int32_t wyd_acx_unsetLog();
void wyd_acx_logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void wyd_acx_logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
