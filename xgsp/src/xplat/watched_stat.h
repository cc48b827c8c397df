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

#include <cstdint>
#include <string>

// stat(2) of path (links followed): 0 with *out set, or -1 with errno set.
// The kept result when nothing changed since it was taken; otherwise stats
// and keeps the result (a missing path too). Change notices are read at each
// call, or once per WatchedStatBatch. Safe for concurrent callers.
int xplat_watchedStat(const std::string& path, struct stat* out);

// Drops every kept result. Writers of this process call it, so that a batch
// already open sees what they wrote.
void xplat_watchedStat_forgetAll();

// What a batch has seen so far: the thread's open batch and the count of
// drops. Two equal marks taken inside one batch mean nothing kept was dropped
// between them, so a result worked out from watched stats in between may
// stand for the rest of the batch (what is never kept, as above, is then
// seen after the batch too). batch is 0 outside any batch.
struct WatchedStatMark {
  uint64_t batch = 0;
  uint64_t generation = 0;
  bool operator==(const WatchedStatMark&) const = default;
};

// The calling thread's mark.
WatchedStatMark xplat_watchedStat_mark();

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
