// The version of a file or folder as stat sees it, for caches of what was
// read from it: a value read from a version stays good while the version
// stays the same.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <iterator>
#include <map>
#include <mutex>
#include <string>

// Device, inode, size, and change and modification times (nanoseconds): a
// file written, replaced, removed or given another mode, and a folder whose
// entries changed, has another version.
struct xplat_fileVersion {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;

  bool operator==(const xplat_fileVersion& o) const;
};

// Sets *out to the version of path (links followed). false when stat fails.
bool xplat_fileVersion_of(const std::string& path, xplat_fileVersion* out);
// The version in a stat result.
xplat_fileVersion xplat_fileVersion_fromStat(const struct stat& st);

// Whether a value read from version v, with the reading begun at readStart
// (CLOCK_REALTIME), may be held. File times come from a clock that ticks
// coarsely, so two writes inside one tick leave the same times: a version
// counts only once its times lie a second or more before the reading began,
// so that any later write is bound to change them.
bool xplat_fileVersion_settled(const xplat_fileVersion& v, const timespec& readStart);

// Values read from files or folders, each held for the version it was read
// from. T is copied out (a shared pointer, say). Safe for concurrent callers.
template <typename T>
class VersionedCache {
 public:
  // The value of path's current version: the one held, or load(path, &keep),
  // which gives a value or null (a failure). It is held when it is not null,
  // keep stayed true (it was set false when the value depends on more than
  // the version shows) and path was settled and unchanged across the load. A
  // failure drops what was held. current, when given, is the version the
  // caller just took of path.
  template <typename Load>
  T Get(const std::string& path, Load load, const xplat_fileVersion* current = nullptr) {
    xplat_fileVersion before{};
    if (current != nullptr ? (before = *current, true) : xplat_fileVersion_of(path, &before)) {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.version == before) return it->second.value;
    }
    timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    bool keep = true;
    T value = load(path, &keep);
    xplat_fileVersion after{};
    keep = keep && value != nullptr && xplat_fileVersion_of(path, &after) && after == before &&
           xplat_fileVersion_settled(after, start);
    std::lock_guard<std::mutex> hold(lock_);
    if (keep) {
      entries_.insert_or_assign(path, Entry{after, value});
    } else {
      entries_.erase(path);
    }
    return value;
  }

  // Drops what is held for path and for every path under it (path + "/...").
  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = entries_.lower_bound(path);
         it != entries_.end() && it->first.compare(0, path.size(), path) == 0;) {
      bool under = it->first.size() == path.size() || it->first[path.size()] == '/';
      it = under ? entries_.erase(it) : std::next(it);
    }
  }

 private:
  struct Entry {
    xplat_fileVersion version;
    T value;
  };
  std::mutex lock_;
  std::map<std::string, Entry> entries_;
};
