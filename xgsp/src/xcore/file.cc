#include "xcore/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

// Longest part of the target's name kept in the temporary file's name, so
// that the temporary name stays within NAME_MAX.
constexpr size_t kMaxTempStem = 200;

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes the rename itself durable.
bool SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

// Opens path for reading; -1 (reported, last error set) when it cannot be.
// Without O_NONBLOCK a FIFO put in the file's place would hold the caller for
// ever.
int OpenForReading(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    xcore_setLastError(errno);
    XCORE_API_ERROR("open");
  }
  return fd;
}

// Reads up to want bytes into buffer; the count read, short at the end of
// the file or at an error (the last error then holds errno, or 0 at the end).
size_t ReadUpTo(int fd, uint8_t* buffer, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      xcore_setLastError(n < 0 ? errno : 0);
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

int32_t SaveFailed(const char* apiName, int err) {
  xcore_setLastError(err);
  XCORE_API_ERROR(apiName);
  return XCORE_ERR_FILE_WRITE;
}

}  // namespace

int32_t xcore_file_load(const char* path, uint8_t** out) {
  // The size travels as a positive int32 and the buffer needs one byte more.
  return xcore_file_loadAtMost(path, INT32_MAX - 1, out);
}

int32_t xcore_file_loadAtMost(const char* path, int32_t maxSize, uint8_t** out) {
  if (path == nullptr || out == nullptr || maxSize <= 0) return XCORE_ERR_ARG;
  struct stat st {};
  if (::stat(path, &st) != 0) {
    xcore_setLastError(errno);
    return XCORE_ERR_FILE_MISSING;
  }
  if (st.st_size == 0) return 0;
  if (st.st_size < 0 || st.st_size > maxSize || st.st_size >= INT32_MAX) return XCORE_ERR_BUFSIZE;
  const size_t size = static_cast<size_t>(st.st_size);

  int fd = OpenForReading(path);
  if (fd < 0) return XCORE_ERR_FILE_OPEN;
  auto* buffer = static_cast<uint8_t*>(xcore_malloc(size + 1));
  size_t got = ReadUpTo(fd, buffer, size);
  ::close(fd);
  if (got < size) {
    XCORE_API_ERROR("read");
    xcore_free(buffer);
    *out = nullptr;
    return XCORE_ERR_FILE_READ;
  }
  *out = buffer;
  return static_cast<int32_t>(size);
}

int64_t xcore_file_readBlocks(const char* path,
                              int32_t (*onBlock)(void* ctx, const uint8_t* bytes, size_t count),
                              void* ctx) {
  if (path == nullptr || onBlock == nullptr) return XCORE_ERR_ARG;
  struct stat st {};
  if (::stat(path, &st) != 0) {
    xcore_setLastError(errno);
    return XCORE_ERR_FILE_MISSING;
  }
  if (st.st_size <= 0) return 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);

  int fd = OpenForReading(path);
  if (fd < 0) return XCORE_ERR_FILE_OPEN;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  BytesOwner buffer(static_cast<uint8_t*>(xcore_malloc(XCORE_FILE_BLOCK)));
  uint64_t done = 0;
  while (done < size) {
    size_t want =
        size - done < XCORE_FILE_BLOCK ? static_cast<size_t>(size - done) : XCORE_FILE_BLOCK;
    size_t got = ReadUpTo(fd, buffer.get(), want);
    if (got < want) {
      ::close(fd);
      XCORE_API_ERROR("read");
      return XCORE_ERR_FILE_READ;
    }
    if (int32_t rc = onBlock(ctx, buffer.get(), got); rc != 0) {
      ::close(fd);
      return rc;
    }
    done += got;
  }
  ::close(fd);
  return static_cast<int64_t>(done);
}

int32_t xcore_file_save(const char* path, const uint8_t* data, size_t length, int mode) {
  if (path == nullptr || *path == '\0' || (data == nullptr && length > 0)) return XCORE_ERR_ARG;
  const std::string target = path;
  size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return XCORE_ERR_ARG;
  // Hidden, so folder listings pass over it; unique, so writers never share it.
  std::string temp = folder + "/." + name.substr(0, kMaxTempStem) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SaveFailed("mkostemp", errno);
  const char* failed = nullptr;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    failed = "fchmod";
  } else if (!WriteAll(fd, data, length)) {
    failed = "write";
  } else if (::fsync(fd) != 0) {
    failed = "fsync";
  }
  int err = errno;
  if (::close(fd) != 0 && failed == nullptr) {
    failed = "close";
    err = errno;
  }
  if (failed == nullptr && ::rename(temp.c_str(), target.c_str()) != 0) {
    failed = "rename";
    err = errno;
  }
  if (failed != nullptr) {
    ::unlink(temp.c_str());
    return SaveFailed(failed, err);
  }
  if (!SyncFolder(folder)) return SaveFailed("fsync", errno);
  return 0;
}
