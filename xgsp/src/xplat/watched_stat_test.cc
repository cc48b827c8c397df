#include "xplat/watched_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// What a caller can tell apart: the result, the file's identity, size, mode and times.
std::string Seen(int rc, int error, const struct stat& st) {
  if (rc != 0) return "error " + std::to_string(error);
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

std::string Watched(const std::string& path) {
  struct stat st {};
  int rc = xplat_watchedStat(path, &st);
  return Seen(rc, rc == 0 ? 0 : errno, st);
}

std::string Real(const std::string& path) {
  struct stat st {};
  int rc = ::stat(path.c_str(), &st);
  return Seen(rc, rc == 0 ? 0 : errno, st);
}

// Rewrites the file in place with text of the same size and puts its
// modification time back: only the change time moves.
void RewriteKeepingTimes(const std::string& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  wydtest::WriteFile(path, text);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Change {
  const char* name;
  // Changes the layout made by Layout() below; the path looked at is
  // <dir>/home/store/key.
  std::function<void(const std::string& dir)> apply;
};

void Layout(const std::string& dir) {
  ASSERT_EQ(::mkdir((dir + "/home").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/home/store").c_str(), 0700), 0);
  wydtest::WriteFile(dir + "/home/store/key", "one");
}

const Change kChanges[] = {
    {"rewritten in place, same size, times put back",
     [](const std::string& d) { RewriteKeepingTimes(d + "/home/store/key", "two"); }},
    {"replaced by a rename",
     [](const std::string& d) {
       wydtest::WriteFile(d + "/next", "two");
       ASSERT_EQ(std::rename((d + "/next").c_str(), (d + "/home/store/key").c_str()), 0);
     }},
    {"removed",
     [](const std::string& d) { ASSERT_EQ(::unlink((d + "/home/store/key").c_str()), 0); }},
    {"mode changed",
     [](const std::string& d) { ASSERT_EQ(::chmod((d + "/home/store/key").c_str(), 0600), 0); }},
    {"folder above renamed away",
     [](const std::string& d) {
       ASSERT_EQ(std::rename((d + "/home").c_str(), (d + "/old").c_str()), 0);
     }},
    {"folder above replaced by another",
     [](const std::string& d) {
       ASSERT_EQ(std::rename((d + "/home").c_str(), (d + "/old").c_str()), 0);
       Layout(d);
     }},
    {"folder above replaced by a link to another",
     [](const std::string& d) {
       ASSERT_EQ(std::rename((d + "/home").c_str(), (d + "/old").c_str()), 0);
       ASSERT_EQ(::mkdir((d + "/other").c_str(), 0700), 0);
       ASSERT_EQ(::mkdir((d + "/other/store").c_str(), 0700), 0);
       wydtest::WriteFile(d + "/other/store/key", "three");
       ASSERT_EQ(::symlink("other", (d + "/home").c_str()), 0);
     }},
};

// Each change, made right after a look, is seen at the next look; so are the
// folder's own changes (an entry added).
TEST(WatchedStatTest, SeesEveryChangeAlongThePath) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    wydtest::TempDir dir;
    Layout(dir.path());
    std::string key = dir.path() + "/home/store/key";
    std::string store = dir.path() + "/home/store";
    ASSERT_EQ(Watched(key), Real(key));
    ASSERT_EQ(Watched(store), Real(store));
    change.apply(dir.path());
    EXPECT_EQ(Watched(key), Real(key));
    EXPECT_EQ(Watched(store), Real(store));
    wydtest::WriteFile(store + "/added", "x");
    EXPECT_EQ(Watched(store), Real(store));
  }
}

TEST(WatchedStatTest, SeesAMissingPathAppear) {
  wydtest::TempDir dir;
  std::string path = dir.path() + "/etc/registry.d";
  EXPECT_EQ(Watched(path), "error " + std::to_string(ENOENT));
  ASSERT_EQ(::mkdir((dir.path() + "/etc").c_str(), 0700), 0);
  EXPECT_EQ(Watched(path), "error " + std::to_string(ENOENT));
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(Watched(path), Real(path));
}

// Inside a batch the result is kept without looking again: a change of the
// file shows after the batch, or at once when this process says it wrote.
TEST(WatchedStatTest, BatchKeepsResultsUntilItEndsOrAWriteIsTold) {
  wydtest::TempDir dir;
  Layout(dir.path());
  std::string key = dir.path() + "/home/store/key";
  {
    WatchedStatBatch batch;
    std::string before = Watched(key);
    ASSERT_EQ(before, Real(key));
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    EXPECT_EQ(Watched(key), before);
    xplat_watchedStat_forgetAll();
    EXPECT_EQ(Watched(key), Real(key));
    ASSERT_EQ(::unlink(key.c_str()), 0);
    EXPECT_NE(Watched(key), Real(key));
  }
  EXPECT_EQ(Watched(key), "error " + std::to_string(ENOENT));
}

TEST(WatchedStatTest, PathsNotInPlainFormAreLookedAtEachTime) {
  wydtest::TempDir dir;
  Layout(dir.path());
  for (const std::string& path :
       {dir.path() + "/home//store/key", dir.path() + "/home/./store/key",
        dir.path() + "/home/store/../store/key", dir.path() + "/home/store/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Watched(path), Real(path));
    WatchedStatBatch batch;
    ASSERT_EQ(Watched(path), Real(path));
    ASSERT_EQ(::chmod((dir.path() + "/home/store/key").c_str(), 0640), 0);
    EXPECT_EQ(Watched(path), Real(path));
    ASSERT_EQ(::chmod((dir.path() + "/home/store/key").c_str(), 0600), 0);
  }
}

// Marks stay equal within a batch until something kept is dropped; each
// batch has its own, and there is none outside a batch.
TEST(WatchedStatTest, MarksChangeWithDropsAndBatches) {
  EXPECT_EQ(xplat_watchedStat_mark().batch, 0u);
  WatchedStatMark first;
  {
    WatchedStatBatch batch;
    first = xplat_watchedStat_mark();
    EXPECT_NE(first.batch, 0u);
    {
      WatchedStatBatch nested;
      EXPECT_EQ(xplat_watchedStat_mark(), first);
    }
    EXPECT_EQ(xplat_watchedStat_mark(), first);
    xplat_watchedStat_forgetAll();
    EXPECT_NE(xplat_watchedStat_mark(), first);
  }
  EXPECT_EQ(xplat_watchedStat_mark().batch, 0u);
  WatchedStatBatch later;
  EXPECT_NE(xplat_watchedStat_mark().batch, first.batch);
}

}  // namespace
