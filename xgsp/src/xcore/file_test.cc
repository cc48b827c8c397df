/*
 * Exercises whole-file loading, block-wise reading and atomic saving against real files in
 * temporary folders. Loads are checked for their result code and for what happens to the output
 * pointer, while block reads go through a callback that records what it receives. Saves are
 * followed by reading the file back and listing its folder, so that a leftover temporary file
 * fails the test. Writers racing on one path and a write cut short by a size limit are covered
 * too.
 */
#include "xcore/file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/memory.h"

namespace {

TEST(FileLoad, ContentIsFollowedByAZeroByte) {
  wydtest::TempDir dir;
  // The explicit length 8 keeps the embedded zero byte, which a plain literal conversion would
  // stop at.
  const std::string cases[] = {"x", std::string("bin\0ary\xff", 8), std::string(70000, 'q')};
  for (const auto& content : cases) {
    std::string path = dir.File("f");
    wydtest::WriteFile(path, content);
    uint8_t* out = nullptr;
    ASSERT_EQ(xcore_file_load(path.c_str(), &out), static_cast<int32_t>(content.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), content.size()), content);
    // The loader stores nothing at this index itself, so the check rests on the memory
    // xcore_malloc hands out.
    EXPECT_EQ(out[content.size()], 0);
    xcore_free(out);
  }
}

TEST(FileLoad, Failures) {
  wydtest::TempDir dir;
  std::string empty = dir.File("empty"), locked = dir.File("locked");
  wydtest::WriteFile(empty, "");
  wydtest::WriteFile(locked, "secret");
  ::chmod(locked.c_str(), 0);
  // Its address marks an untouched out pointer, which a null start value could not tell apart from
  // one set to null.
  uint8_t sentinel = 0;
  struct Case {
    std::string path;
    int32_t code;
    bool skip;
  } cases[] = {
      {empty, 0, false},  // nothing allocated, out untouched
      {dir.File("missing"), XCORE_ERR_FILE_MISSING, false},
      {locked, XCORE_ERR_FILE_OPEN, ::geteuid() == 0},  // root reads anything
      {dir.path(), XCORE_ERR_FILE_READ, false},         // a folder has a size but no bytes
  };
  for (const auto& c : cases) {
    if (c.skip) continue;
    uint8_t* out = &sentinel;
    int32_t rc = xcore_file_load(c.path.c_str(), &out);
    EXPECT_EQ(rc, c.code) << c.path;
    // A read error comes after the buffer is allocated, so the loader frees it and sets out to
    // null. The other cases return earlier and never write to out.
    if (c.code == XCORE_ERR_FILE_READ) {
      EXPECT_EQ(out, nullptr);
    } else {
      EXPECT_EQ(out, &sentinel) << c.path;
    }
  }
  uint8_t* out = nullptr;
  EXPECT_EQ(xcore_file_load(nullptr, &out), XCORE_ERR_ARG);
}

TEST(FileLoad, AtMostRefusesALargerFileBeforeReadingIt) {
  wydtest::TempDir dir;
  std::string path = dir.File("ten");
  wydtest::WriteFile(path, "0123456789");
  uint8_t sentinel = 0;
  uint8_t* out = &sentinel;
  // Ten bytes exceed the limit of 9, so the size check returns before allocation; the next call
  // shows that the limit itself is allowed.
  EXPECT_EQ(xcore_file_loadAtMost(path.c_str(), 9, &out), XCORE_ERR_BUFSIZE);
  EXPECT_EQ(out, &sentinel);
  ASSERT_EQ(xcore_file_loadAtMost(path.c_str(), 10, &out), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), "0123456789");
  xcore_free(out);
  EXPECT_EQ(xcore_file_loadAtMost(path.c_str(), 0, &out), XCORE_ERR_ARG);
}

// What xcore_file_readBlocks hands over: the blocks' sizes and their bytes.
struct Blocks {
  std::vector<size_t> sizes;
  std::string bytes;
  int32_t stopAfter = -1;  // stop with code 7 after this many blocks

  // Matches the onBlock signature, with ctx carrying the Blocks object. The bytes are appended to
  // a copy because the reader reuses one buffer for every block.
  static int32_t Take(void* ctx, const uint8_t* data, size_t count) {
    auto* self = static_cast<Blocks*>(ctx);
    self->sizes.push_back(count);
    self->bytes.append(reinterpret_cast<const char*>(data), count);
    // The count includes the block just taken, so stopAfter 1 stops on the first one. The default
    // -1 never equals a count.
    return static_cast<int32_t>(self->sizes.size()) == self->stopAfter ? 7 : 0;
  }
};

TEST(FileBlocks, HandsOverTheWholeFileInBlocks) {
  wydtest::TempDir dir;
  // Two full blocks and a tail of 3 bytes, so the last block must come out short.
  std::string content(2 * XCORE_FILE_BLOCK + 3, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks alike. The shifted term starts
  // the three blocks with 0, 64 and 128, so a swapped or repeated block is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  std::string path = dir.File("f");
  wydtest::WriteFile(path, content);
  Blocks all;
  EXPECT_EQ(xcore_file_readBlocks(path.c_str(), Blocks::Take, &all),
            static_cast<int64_t>(content.size()));
  EXPECT_EQ(all.sizes, (std::vector<size_t>{XCORE_FILE_BLOCK, XCORE_FILE_BLOCK, 3}));
  EXPECT_TRUE(all.bytes == content);

  Blocks first;
  first.stopAfter = 1;
  EXPECT_EQ(xcore_file_readBlocks(path.c_str(), Blocks::Take, &first), 7) << "the callback's code";
  EXPECT_EQ(first.sizes.size(), 1u);
}

TEST(FileBlocks, Failures) {
  wydtest::TempDir dir;
  std::string empty = dir.File("empty");
  wydtest::WriteFile(empty, "");
  struct Case {
    std::string path;
    int64_t code;
  } cases[] = {
      {empty, 0},
      {dir.File("missing"), XCORE_ERR_FILE_MISSING},
      {dir.path(), XCORE_ERR_FILE_READ},  // a folder has a size but no bytes
      {"/dev/zero", 0},                   // no size: not read for ever
  };
  for (const auto& c : cases) {
    Blocks blocks;
    EXPECT_EQ(xcore_file_readBlocks(c.path.c_str(), Blocks::Take, &blocks), c.code) << c.path;
    // Even the folder, which fails only at the read, must not reach the callback.
    EXPECT_TRUE(blocks.sizes.empty()) << c.path;
  }
  EXPECT_EQ(xcore_file_readBlocks(nullptr, Blocks::Take, nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_file_readBlocks(empty.c_str(), nullptr, nullptr), XCORE_ERR_ARG);
}

// The names in a folder, hidden ones too.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  // When opendir fails, the loop ends at once and the result is an empty list.
  while (dirent* e = dir != nullptr ? ::readdir(dir) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir != nullptr) ::closedir(dir);
  return names;
}

// An empty string passes a length of 0, which saves an empty file rather than being refused.
int32_t Save(const std::string& path, const std::string& content, int mode = 0600) {
  return xcore_file_save(path.c_str(), reinterpret_cast<const uint8_t*>(content.data()),
                         content.size(), mode);
}

TEST(FileSave, ReplacesTheWholeFileWithTheGivenMode) {
  wydtest::TempDir dir;
  std::string path = dir.File("f");
  struct Case {
    std::string content;
    int mode;
  } cases[] = {{"first", 0600}, {std::string("bin\0ary", 7), 0644}, {"", 0640}, {"last", 0600}};
  // Every case saves to the same path, so from the second one on both the content and the mode of
  // an existing file are replaced.
  for (const auto& c : cases) {
    ASSERT_EQ(Save(path, c.content, c.mode), 0);
    EXPECT_EQ(wydtest::ReadFile(path), c.content);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The bits match exactly because fchmod, unlike the mode given to open, is not reduced by the
    // umask.
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode));
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"}) << "no temporary file left";
  }
  // A bare name lands in the working folder.
  std::string saved = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is restored right after the save,
  // before the result is read through its full path.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  EXPECT_EQ(Save("bare", "x"), 0);
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(wydtest::ReadFile(dir.File("bare")), "x");
}

TEST(FileSave, ReplacesALinkNeverItsTarget) {
  wydtest::TempDir dir, outside;
  std::string target = outside.File("precious");
  wydtest::WriteFile(target, "keep me");
  std::string link = dir.File("record");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(Save(link, "new"), 0);
  EXPECT_EQ(wydtest::ReadFile(target), "keep me");
  struct stat st {};
  // lstat looks at the link's own name. stat would follow a surviving link and report a regular
  // file as well.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(wydtest::ReadFile(link), "new");
}

TEST(FileSave, ConcurrentWritersNeverMixTheirFiles) {
  wydtest::TempDir dir;
  std::string path = dir.File("shared");
  std::vector<std::string> contents;
  // Each writer has 4096 copies of its own letter, so a file mixed from two writers equals none of
  // the contents.
  for (char c = 'a'; c < 'a' + 8; ++c) contents.emplace_back(4096, c);
  // One slot per save lets the threads store results without a lock: thread 3 writes only slots 60
  // to 79.
  std::vector<int32_t> results(contents.size() * 20);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < contents.size(); ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < 20; ++k) results[t * 20 + k] = Save(path, contents[t]);
    });
  }
  for (auto& t : threads) t.join();
  for (int32_t rc : results) EXPECT_EQ(rc, 0);
  std::string last = wydtest::ReadFile(path);
  // Which writer renames last is not fixed, so any one complete content is accepted.
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
  EXPECT_EQ(Entries(dir.path()).size(), 1u);
}

TEST(FileSave, AFailedWriteLeavesTheOldFile) {
  wydtest::TempDir dir;
  std::string path = dir.File("f");
  ASSERT_EQ(Save(path, "old"), 0);
  // A file size limit makes the write itself fail, even for root.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child process, so the test process itself can still write files.
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // The first write can store one byte and the next one fails, so the save breaks off with a
    // partly written temporary file.
    rlimit limit{1, 1};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int32_t rc = Save(path, "longer than one byte");
    ::_exit(rc == XCORE_ERR_FILE_WRITE && xcore_getLastError() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(wydtest::ReadFile(path), "old");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});

  struct Case {
    std::string path;
    int32_t code;
    int32_t error;
  } cases[] = {
      {dir.File("missing/f"), XCORE_ERR_FILE_WRITE, ENOENT},
      {dir.path(), XCORE_ERR_FILE_WRITE, EISDIR},  // rename cannot replace a folder by a file
      {"", XCORE_ERR_ARG, 0},
  };
  for (const auto& c : cases) {
    // Cleared for each case, because an argument error returns without setting it and would
    // otherwise show the previous case's value.
    xcore_setLastError(0);
    // For the folder case the temporary file is created beside the folder, in its parent, and only
    // the final rename fails.
    EXPECT_EQ(Save(c.path, "x"), c.code) << c.path;
    EXPECT_EQ(xcore_getLastError(), c.error) << c.path;
  }
  EXPECT_EQ(xcore_file_save(nullptr, nullptr, 0, 0600), XCORE_ERR_ARG);
  // Null data is refused here because the length is 1.
  EXPECT_EQ(xcore_file_save(path.c_str(), nullptr, 1, 0600), XCORE_ERR_ARG);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});
}

}  // namespace
