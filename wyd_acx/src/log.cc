#include "wyd_acx/src/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "xcore/log.h"

namespace {

LogFile* g_current = nullptr;  // guarded by xcore_log_mutex()

void WriteLine(int32_t level, const char* format, va_list args) {
  std::lock_guard lock(xcore_log_mutex());
  if (g_current == nullptr) return;
  // Engine texts are never cut: one too long for the buffer is formatted
  // again, once, into a buffer of the length the first pass measured.
  char line[2048] = {};
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (n < 0 || static_cast<size_t>(n) < sizeof line) {
    xcore_log_write(g_current, level, line);
    return;
  }
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  xcore_log_write(g_current, level, text.data());
}

// Library reports reach the log as literal text.
void Sink(const char* text) {
  wyd_acx_logError("%s", text);
}

}  // namespace

int32_t wyd_acx_setLog(const char* path, int32_t sizeLimitKiB) {
  if (path == nullptr || *path == '\0') return WYD_ERR_ARG;
  std::lock_guard lock(xcore_log_mutex());
  wyd_acx_unsetLog();
  LogFile* log = xcore_log_new(path, sizeLimitKiB <= 0 ? 102400 : sizeLimitKiB);
  if (log == nullptr) return WYD_ERR_LOG_CREATE;
  xcore_log_setSink(Sink);
  g_current = log;
  return 0;
}

int32_t wyd_acx_unsetLog() {
  std::lock_guard lock(xcore_log_mutex());
  xcore_log_free(g_current);
  g_current = nullptr;
  return 0;
}

bool wyd_acx_logOn() {
  std::lock_guard lock(xcore_log_mutex());
  return g_current != nullptr;
}

void wyd_acx_logError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(XCORE_LOG_ERR, format, args);
  va_end(args);
}

void wyd_acx_logInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(XCORE_LOG_INF, format, args);
  va_end(args);
}
