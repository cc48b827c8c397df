/*
 * Turns stat results into versions and compares them, with times reduced to nanoseconds in one
 * int64_t so that they can be compared and subtracted directly.
 */
#include "xplat/file_version.h"

#include <algorithm>
#include <cstdint>

#include "xplat/watched_stat.h"

namespace {

constexpr int64_t kSettledNs = 1000000000;

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool xplat_fileVersion::operator==(const xplat_fileVersion& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && Ns(mtime) == Ns(o.mtime) &&
         Ns(ctime) == Ns(o.ctime);
}

bool xplat_fileVersion_of(const std::string& path, xplat_fileVersion* out) {
  struct stat st {};
  if (xplat_watchedStat(path, &st) != 0) return false;
  *out = xplat_fileVersion_fromStat(st);
  return true;
}

xplat_fileVersion xplat_fileVersion_fromStat(const struct stat& st) {
  return xplat_fileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool xplat_fileVersion_settled(const xplat_fileVersion& v, const timespec& readStart) {
  // The later time counts: with times 5.2 s and 5.9 s, a reading begun at 6.8 s is too early, one
  // at 6.9 s settled.
  return Ns(readStart) - std::max(Ns(v.mtime), Ns(v.ctime)) >= kSettledNs;
}
