// Loading a whole file into memory, and replacing a whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t XCORE_ERR_FILE_MISSING = -1;    // no such file, or no status
inline constexpr int32_t XCORE_ERR_FILE_OPEN = -10010;   // cannot be opened for reading
inline constexpr int32_t XCORE_ERR_FILE_READ = -10011;   // fewer bytes than its size were read
inline constexpr int32_t XCORE_ERR_FILE_WRITE = -10012;  // the file cannot be written

// Returns the file's size in bytes and sets *out to a new buffer of size + 1
// bytes: the file's bytes, then a zero byte (the caller frees it with
// xcore_free). The buffer is allocated once at its final size, so a caller
// that wipes it before freeing leaves no copy of a secret behind. An empty file
// returns 0 and leaves *out untouched. XCORE_ERR_ARG for a missing argument; XCORE_ERR_BUFSIZE
// for a file too large for the 32-bit result. A file that would block (a FIFO)
// is not waited for: it reads as XCORE_ERR_FILE_READ. With -1, XCORE_ERR_FILE_OPEN and
// XCORE_ERR_FILE_READ the stand-in last error holds the errno value (0 for a file that ended
// early).
int32_t xcore_file_load(const char* path, uint8_t** out);
// xcore_file_load for files of at most maxSize bytes (1 to 2^31 - 2): a larger
// one gives -10003 before anything is allocated or read.
int32_t xcore_file_loadAtMost(const char* path, int32_t maxSize, uint8_t** out);

// Size of the blocks xcore_file_readBlocks hands over (the last may be shorter).
inline constexpr size_t XCORE_FILE_BLOCK = 256 * 1024;

// Reads the file at path from its start to its size when opened, of any size,
// in blocks through one buffer of XCORE_FILE_BLOCK bytes: onBlock (ctx, bytes,
// count) is called for each, and a nonzero result from it stops the reading
// and is returned as it is. Returns the count of bytes read (0 for an empty
// file, onBlock not called); -10002 for a missing argument; -1, -10010 and
// -10011 as xcore_file_load.
int64_t xcore_file_readBlocks(const char* path,
                              int32_t (*onBlock)(void* ctx, const uint8_t* bytes, size_t count),
                              void* ctx);

// Replaces the file at path with the length bytes of data (data may be null
// when length is 0): they go to a new file of a unique name in the same
// folder, with the given permission bits, are synced to disk, and the new file
// is renamed over path. Readers see the old file or the new one, never a part;
// a symbolic link at path is replaced itself, its target is never written.
// Returns 0; XCORE_ERR_ARG for a missing argument; XCORE_ERR_FILE_WRITE (reported, last error set
// to the errno value) when a step fails. No temporary file remains after a failure, and path is
// left as it was unless only the final sync of the folder failed (the new file is in place then,
// but may not survive a power loss).
int32_t xcore_file_save(const char* path, const uint8_t* data, size_t length, int mode);
