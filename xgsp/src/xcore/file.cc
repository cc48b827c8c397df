#include "xcore/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"

int32_t xcore_file_load(const char* path, uint8_t** out) {
  if (path == nullptr || out == nullptr) return XCORE_ERR_ARG;
  struct stat st {};
  if (::stat(path, &st) != 0) return XCORE_ERR_FILE_MISSING;
  if (st.st_size == 0) return 0;
  // The size travels as a positive int32 and the buffer needs one byte more.
  if (st.st_size < 0 || st.st_size >= INT32_MAX) return XCORE_ERR_BUFSIZE;
  const size_t size = static_cast<size_t>(st.st_size);

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    xcore_setLastError(errno);
    XCORE_API_ERROR("open");
    return XCORE_ERR_FILE_OPEN;
  }
  auto* buffer = static_cast<uint8_t*>(xcore_malloc(size + 1));
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      xcore_setLastError(n < 0 ? errno : 0);
      break;
    }
    got += static_cast<size_t>(n);
  }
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
