/*
 * Takes a non-blocking exclusive flock on a per-session file; the lock, not the file's existence,
 * marks a running instance, so a file left behind stops nobody.
 */
#include "wyd_acx_svr_v3/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string SingleInstancePath(const std::string& dataHome) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty XDG_RUNTIME_DIR counts as unset.
  std::string folder = runtime != nullptr && runtime[0] != '\0' ? runtime : dataHome;
  return folder + "/" + kSingleInstanceName;
}

int32_t TakeSingleInstance(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // errno is read before close() can overwrite it.
    int taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken ? 0 : -1;
  }
  return 1;  // fd stays open: the lock lasts as long as the process
}
