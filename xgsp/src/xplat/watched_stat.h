// stat results kept while nothing changes along their path. Every folder from
// "/" down to a kept path (and the path itself when it is a folder) is
// watched with inotify, so creating, removing, renaming, writing or changing
// the mode of anything on the path, or changing a kept folder's entries,
// drops every kept result. Paths that are relative, not in plain form, with a
// symbolic link on them, or on a file system whose changes the kernel may not
// see (network, FUSE) are never kept: they are stat'ed at every call.
// Access times in a kept result are not kept fresh.
#pragma once

#include <sys/stat.h>

#include <string>

// stat(2) of path (links followed): 0 with *out set, or -1 with errno set.
// The kept result when nothing changed since it was taken; otherwise stats
// and keeps the result (a missing path too). Change notices are read at each
// call, or once per WatchedStatBatch. Safe for concurrent callers.
int xplat_watchedStat(const std::string& path, struct stat* out);

// Drops every kept result. Writers of this process call it, so that a batch
// already open sees what they wrote.
void xplat_watchedStat_forgetAll();

// While one is alive on a thread, xplat_watchedStat on that thread reads the
// change notices only at its first call: what changes meanwhile in other
// processes is seen after the batch. For the span of one request. Nests.
class WatchedStatBatch {
 public:
  WatchedStatBatch();
  ~WatchedStatBatch();
  WatchedStatBatch(const WatchedStatBatch&) = delete;
  WatchedStatBatch& operator=(const WatchedStatBatch&) = delete;
};
