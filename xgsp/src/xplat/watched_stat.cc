#include "xplat/watched_stat.h"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

// What changes the entries of a folder above a path: names coming, going or
// moving, and modes.
constexpr uint32_t kNamesMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// For the folder holding a file and a path that is a folder: writes too.
// Folders above (/tmp, ~/.config) are not watched for the writes in them.
constexpr uint32_t kAllMask = kNamesMask | IN_MODIFY | IN_CLOSE_WRITE;
// Reads of notices per look: a folder above that keeps changing must not
// hold a look up; past this, everything kept is dropped instead.
constexpr int kMaxReads = 4;
constexpr size_t kMaxKept = 8192;

struct Kept {
  int rc;
  int error;
  struct stat st;
};

struct Watch {
  std::mutex lock;
  int fd = -2;                                   // -2: not opened yet; -1: inotify unusable
  uint64_t generation = 0;                       // counts the drops
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder
  // Since the last drop: folders watched, paths asked for with the folders
  // above them, and the asked-for paths that are folders.
  std::unordered_map<std::string, uint32_t> watched;  // folder -> mask
  std::unordered_set<std::string> onPath;
  std::unordered_set<std::string> keptFolders;
  std::unordered_map<std::string, Kept> kept;
};

// Never destroyed: callers may run during static destruction.
Watch& TheWatch() {
  static Watch* watch = new Watch;
  return *watch;
}

std::atomic<uint64_t> g_batches{0};  // outermost batches begun in the process
thread_local int t_batchDepth = 0;
thread_local uint64_t t_batch = 0;    // the open outermost batch's number
thread_local bool t_drained = false;  // notices read in the thread's open batch

void Drop(Watch& w) {
  w.kept.clear();
  w.watched.clear();
  w.onPath.clear();
  w.keptFolders.clear();
  ++w.generation;
}

// Whether the notice can change a result that is kept.
bool Relevant(Watch& w, const inotify_event& e) {
  if (e.mask & IN_Q_OVERFLOW) return true;
  if (e.mask & IN_IGNORED) {  // the folder is gone or no longer watched
    w.folders.erase(e.wd);
    return true;
  }
  auto folder = w.folders.find(e.wd);
  if (folder == w.folders.end()) return false;
  if (e.len == 0) return true;  // the folder itself moved, went away or changed mode
  if (w.keptFolders.count(folder->second) != 0) return true;
  std::string full = folder->second == "/" ? "/" : folder->second + "/";
  return w.onPath.count(full.append(e.name)) != 0;
}

// Reads the pending notices; drops what is kept at the first relevant one,
// or when more keep coming. Notices left for later can only drop again.
void Drain(Watch& w) {
  alignas(inotify_event) char buffer[8192];
  for (int reads = 0;; ++reads) {
    if (reads == kMaxReads) {
      Drop(w);
      return;
    }
    ssize_t n = ::read(w.fd, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more
    bool dropped = false;
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (Relevant(w, *e) && !dropped) {
        Drop(w);
        dropped = true;
      }
    }
  }
}

// Absolute, without empty, "." or ".." parts and without a trailing "/".
bool Plain(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  return path.find("//") == std::string::npos && path.find("/./") == std::string::npos &&
         path.find("/../") == std::string::npos && !path.ends_with("/.") && !path.ends_with("/..");
}

// File systems whose every change, from whichever process, the kernel notices.
bool LocalFileSystem(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool AddWatch(Watch& w, const std::string& folder, uint32_t mask) {
  auto it = w.watched.find(folder);
  if (it != w.watched.end() && (it->second & mask) == mask) return true;
  if (it == w.watched.end() && !LocalFileSystem(folder)) return false;
  int wd = ::inotify_add_watch(w.fd, folder.c_str(), mask | IN_MASK_ADD);
  if (wd < 0) return false;
  w.folders[wd] = folder;
  w.watched[folder] |= mask;
  return true;
}

// Watches every folder above path for its names, down to the first part that
// is missing or no folder (its coming is a notice in the folder above). false
// when a part is a symbolic link or a folder cannot be watched.
bool WatchFolders(Watch& w, const std::string& path) {
  for (size_t slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    if (w.watched.count(folder) == 0) {
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
      if (S_ISLNK(st.st_mode)) return false;
      if (!S_ISDIR(st.st_mode)) return true;
    }
    if (!AddWatch(w, folder, kNamesMask)) return false;
  }
  return true;
}

// Opens the notices at the first use; false when inotify cannot be used.
bool Usable(Watch& w) {
  if (w.fd == -2) {
    w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0) w.fd = -1;
  }
  return w.fd >= 0;
}

// Reads the notices, outside a batch at every call, inside one once.
void CatchUp(Watch& w) {
  if (t_batchDepth == 0 || !t_drained) {
    Drain(w);
    t_drained = t_batchDepth > 0;
  }
}

}  // namespace

int xplat_watchedStat(const std::string& path, struct stat* out) {
  Watch& w = TheWatch();
  std::lock_guard<std::mutex> hold(w.lock);
  if (!Usable(w) || !Plain(path)) return ::stat(path.c_str(), out);
  CatchUp(w);
  auto it = w.kept.find(path);
  if (it != w.kept.end()) {
    if (it->second.rc == 0) *out = it->second.st;
    errno = it->second.error;
    return it->second.rc;
  }

  // Watch first, then look: a change after the look is a notice.
  uint64_t before = w.generation;
  for (size_t slash = path.size(); slash != 0; slash = path.rfind('/', slash - 1)) {
    w.onPath.insert(path.substr(0, slash));
  }
  bool keep = WatchFolders(w, path);
  Kept result{};
  auto look = [&](bool follow) {
    result.rc = follow ? ::stat(path.c_str(), &result.st) : ::lstat(path.c_str(), &result.st);
    result.error = result.rc == 0 ? 0 : errno;
  };
  look(false);
  if (result.rc == 0 && S_ISLNK(result.st.st_mode)) {
    keep = false;
    look(true);
  } else if (keep && result.rc == 0 && S_ISDIR(result.st.st_mode)) {
    w.keptFolders.insert(path);
    keep = AddWatch(w, path, kAllMask);
  } else if (keep && result.rc == 0) {
    // A file: its writes show in the folder holding it, watched for them
    // from now on; a look again catches a write before that.
    keep = AddWatch(w, path.substr(0, std::max<size_t>(path.rfind('/'), 1)), kAllMask);
    look(false);
    keep = keep && result.rc == 0 && !S_ISLNK(result.st.st_mode) && !S_ISDIR(result.st.st_mode);
  }
  Drain(w);
  if (keep && w.generation == before && w.kept.size() < kMaxKept) w.kept.emplace(path, result);
  if (result.rc == 0) *out = result.st;
  errno = result.error;
  return result.rc;
}

void xplat_watchedStat_forgetAll() {
  Watch& w = TheWatch();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.fd >= 0) Drain(w);  // the notices of what was written are spent here
  Drop(w);
}

WatchedStatMark xplat_watchedStat_mark() {
  if (t_batchDepth == 0) return {};
  Watch& w = TheWatch();
  std::lock_guard<std::mutex> hold(w.lock);
  // Taken after the batch's look at the notices, so the mark counts what it dropped.
  if (Usable(w)) CatchUp(w);
  return {t_batch, w.generation};
}

WatchedStatBatch::WatchedStatBatch() {
  if (t_batchDepth++ == 0) {
    t_drained = false;
    t_batch = ++g_batches;
  }
}

WatchedStatBatch::~WatchedStatBatch() {
  if (--t_batchDepth == 0) t_batch = 0;
}
