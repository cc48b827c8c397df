// The engine's log: one current LogFile for the process, opened and closed by
// request, and the printf-style entry points every layer above the libraries uses.
#pragma once

#include <cstdint>

#include "wyd_acx/src/codes.h"

int32_t wyd_acx_setLog(const char* path, int32_t sizeLimitKiB);
int32_t wyd_acx_unsetLog();
// True while a log is open (entries are written somewhere).
bool wyd_acx_logOn();
void wyd_acx_logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void wyd_acx_logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
