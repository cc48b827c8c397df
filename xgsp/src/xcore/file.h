// Loading a whole file into memory.
#pragma once

#include <cstdint>

inline constexpr int32_t XCORE_ERR_FILE_MISSING = -1;   // no such file, or no status
inline constexpr int32_t XCORE_ERR_FILE_OPEN = -10010;  // cannot be opened for reading
inline constexpr int32_t XCORE_ERR_FILE_READ = -10011;  // fewer bytes than its size were read

// Returns the file's size in bytes and sets *out to a new buffer of size + 1
// bytes: the file's bytes, then a zero byte (the caller frees it with
// xcore_free). An empty file returns 0 and leaves *out untouched. -10002 for a
// missing argument; -10003 for a file too large for the 32-bit result.
int32_t xcore_file_load(const char* path, uint8_t** out);
