#include "xcore/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "xcore/codes.h"
#include "xcore/lasterror.h"

struct LogFile {
  std::string path;      // shorter than PATH_MAX
  int32_t sizeLimitKiB;  // > 0: empty the file once it is larger than this
};

namespace {

constexpr int32_t kDefaultLimitKiB = 102400;
constexpr size_t kReportMax = 8191;
constexpr size_t kApiErrorMax = 2047;

std::atomic<xcore_log_sink_fn> g_sink{nullptr};

const char* LevelName(int32_t level) {
  switch (level) {
    case XCORE_LOG_ERR:
      return "ERR";
    case XCORE_LOG_WAR:
      return "WAR";
    default:
      return "INF";
  }
}

}  // namespace

LogFile* xcore_log_new(const char* path, int32_t sizeLimitKiB) {
  if (path == nullptr || *path == '\0') return nullptr;
  // Taken whole or not at all: a cut path would name another file.
  size_t length = strnlen(path, PATH_MAX);
  if (length >= PATH_MAX) return nullptr;
  auto* log = new LogFile;
  log->path.assign(path, length);
  log->sizeLimitKiB = sizeLimitKiB == 0 ? kDefaultLimitKiB : sizeLimitKiB;
  return log;
}

void xcore_log_free(LogFile* log) {
  std::lock_guard lock(xcore_log_mutex());
  delete log;
}

std::recursive_mutex& xcore_log_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

int32_t xcore_log_write(LogFile* log, int32_t level, const char* text) {
  if (log == nullptr || level < XCORE_LOG_ERR || level > XCORE_LOG_INF) return XCORE_ERR_ARG;

  char stamp[64];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::snprintf(stamp, sizeof stamp, "%d/%02d/%02d_%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  // Appended piece by piece: g++ 12 at -O3 warns falsely on "text" + std::string.
  std::string line = "[";
  line.append(std::to_string(::getpid())).append("] [").append(LevelName(level)).append("] [");
  line.append(stamp).append("] ").append(text == nullptr ? "" : text).append("\n");

  std::lock_guard lock(xcore_log_mutex());
  // The lock is held while the file is open, so nothing here may wait: a FIFO
  // or device named as the log would hold every logging thread. Only a regular
  // file, reached without following a link, takes lines; new files are the
  // user's alone. Anything else loses the line, as a file that cannot be opened does.
  int fd = ::open(log->path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;  // the line is lost; no caller sees an error
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (log->sizeLimitKiB > 0 && st.st_size > static_cast<off_t>(log->sizeLimitKiB) * 1024) {
      (void)!::ftruncate(fd, 0);
    }
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return 0;
}

void xcore_log_setSink(xcore_log_sink_fn sink) {
  g_sink.store(sink);
}

void xcore_log_report(const char* sourceFile, int line, const char* format, ...) {
  xcore_log_sink_fn sink = g_sink.load();
  if (sink == nullptr) return;
  char text[kReportMax + 1] = {};
  int head = std::snprintf(text, sizeof text, "(%s %d)", sourceFile, line);
  if (head > 0 && static_cast<size_t>(head) < kReportMax) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + head, sizeof text - static_cast<size_t>(head), format, args);
    va_end(args);
  }
  sink(text);
}

void xcore_log_apiError(const char* apiName, const char* sourceFile, int line) {
  xcore_log_sink_fn sink = g_sink.load();
  if (sink == nullptr) return;
  char text[kApiErrorMax + 1] = {};
  std::snprintf(text, sizeof text, "(%s %d) %d, %s", sourceFile, line, xcore_getLastError(),
                apiName);
  sink(text);
}
