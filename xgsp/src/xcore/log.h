// The diagnostic log file and the library report functions.
//
// Library modules report failures with XCORE_REPORT / XCORE_API_ERROR; the
// texts go to xcore_log_sink, which the engine sets when a log is opened.
// Nothing is formatted while the sink is empty.
#pragma once

#include <cstdint>
#include <mutex>

inline constexpr int32_t XCORE_LOG_ERR = 1;
inline constexpr int32_t XCORE_LOG_WAR = 2;
inline constexpr int32_t XCORE_LOG_INF = 3;

struct LogFile;

// A log for the file at path, which is copied whole. Null for a missing or
// empty path, and for one of PATH_MAX (4096) bytes or more, which names no
// file. A size limit of 0 becomes 102400 KiB.
LogFile* xcore_log_new(const char* path, int32_t sizeLimitKiB);
void xcore_log_free(LogFile* log);
// Appends one line; it is written when the call returns. The line goes only to
// a regular file reached without following a symbolic link, created with mode
// 0600 when missing, and never waits: a FIFO, a device, a link or a file that
// cannot be opened loses the line. 0, or XCORE_ERR_ARG for a missing log or a level
// outside 1..3.
int32_t xcore_log_write(LogFile* log, int32_t level, const char* text);

// The one process-wide lock serialising lines and the replacement of the log.
std::recursive_mutex& xcore_log_mutex();

using xcore_log_sink_fn = void (*)(const char* text);
void xcore_log_setSink(xcore_log_sink_fn sink);

void xcore_log_report(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void xcore_log_apiError(const char* apiName, const char* sourceFile, int line);

#define XCORE_REPORT(...) xcore_log_report(__FILE_NAME__, __LINE__, __VA_ARGS__)
#define XCORE_API_ERROR(apiName) xcore_log_apiError(apiName, __FILE_NAME__, __LINE__)
