/*
 * Runs a program through posix_spawnp with its input in a memory file and its output and errors on
 * one pipe. RunProgram reads the pipe until it ends or the deadline passes, then hands the pid and
 * the same deadline to Reap, which collects the child and turns its end into an exit status or a
 * RUN_ERR_ code. The child leads its own session, so its pid is also its process group id and
 * kill(-pid) reaches descendants that stayed in the group.
 */
#include "wyd_acx_svr_v3/tls/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 1 << 20;

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, because poll() would take a negative timeout as waiting without limit.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A memory file holding input, read from its start.
int InputFile(std::string_view input) {
  int fd = ::memfd_create("stdin", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // The child shares this file offset, and writing left it at the end; without the rewind it would
  // read nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits for the child until the deadline; kills its group when it passes.
int32_t Reap(pid_t pid, Clock::time_point deadline, bool killed) {
  int status = 0;
  for (;;) {
    // While the child may still be running the wait must not block, or the deadline would go
    // unchecked. After SIGKILL a blocking wait is enough.
    pid_t got = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return RUN_ERR_FAILED;
    if (got == pid) break;
    if (MillisLeft(deadline) == 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      continue;
    }
    // The output is closed: the child is ending. Look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (killed) return RUN_ERR_TIMEOUT;
  // A program that exits with 3 gives 3; one ended by a signal has no exit status and gives
  // RUN_ERR_FAILED.
  return WIFEXITED(status) ? WEXITSTATUS(status) : RUN_ERR_FAILED;
}

}  // namespace

int32_t RunProgram(const std::vector<std::string>& argv, std::string_view input, int timeoutMs,
                   std::string* output) {
  output->clear();
  if (argv.empty()) return RUN_ERR_FAILED;
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which stay in place during the call; the cast only
  // satisfies the spawn signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int in = InputFile(input);
  int out[2];
  if (in < 0) return RUN_ERR_FAILED;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in);
    return RUN_ERR_FAILED;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 stay open in the
  // program while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A session of its own: no terminal to prompt on (certutil asks there for
  // a database password), and one process group to kill.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  ::close(out[1]);
  if (err != 0) {
    ::close(out[0]);
    return err == ENOENT ? RUN_ERR_NOT_FOUND : RUN_ERR_FAILED;
  }

  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  char buffer[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The end of output comes when the last copy of the write end closes. That is why the parent
    // closed its own copy after the spawn, and why a grandchild holding one can keep this loop
    // going until the deadline.
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so the child does not block on a full pipe.
    // With 1048000 bytes kept and 4096 read, 576 are appended.
    size_t keep =
        std::min(static_cast<size_t>(n), kMaxOutput - std::min(kMaxOutput, output->size()));
    output->append(buffer, keep);
  }
  ::close(out[0]);
  return Reap(pid, deadline, killed);
}
