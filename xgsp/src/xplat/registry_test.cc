/*
 * Tests reading values and listing subkeys through xcore_wreg_getValue and xcore_wreg_getKeys
 * against real .reg files. Each test writes files through the registry_ fixture, queries them with
 * the Get and Keys helpers, and where it matters counts the captured reports. The caching tests
 * depend on timing: a file less than a second old is parsed at each load outside a batch, so they
 * call Settle when they need the parsed hive to be held.
 */
#include "xplat/registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_fixture.h"
#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/watched_stat.h"

namespace {

// Times of files written just now are not trusted; a second later they are.
void Settle() {
  // The 100 ms beyond one second are a margin, so that the files count as settled at the next
  // load.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

class RegistryTest : public testing::Test {
 protected:
  // Declared before registry_, so it is constructed first and destroyed last.
  wydtest::ReportCapture reports_;

  // Returns "" for any negative code, so a caller tells one failure from another by rc.
  static std::string Get(const char* key, const char* name, int32_t* rc) {
    char out[256];
    // Filled with 'x' so that the text and its terminator must come from the call and not from a
    // buffer that happened to hold zeros.
    std::memset(out, 'x', sizeof out);
    *rc = xcore_wreg_getValue(name, key, out);
    return *rc >= 0 ? std::string(out) : "";
  }

  static std::vector<std::string> Keys(const char* key, int32_t* rc) {
    PtrList* list = nullptr;
    *rc = xcore_wreg_getKeys(key, &list);
    // The names are copied because the list owns its texts and releases them when it is freed.
    std::vector<std::string> names;
    for (int32_t i = 0; i < xcore_list_count(list); ++i) {
      names.emplace_back(static_cast<char*>(xcore_list_get(list, i)));
    }
    if (list != nullptr) xcore_ptrlist_free(list);
    return names;
  }

  wydtest::RegistryFixture registry_;
};

// The files are written out of order on purpose: 20-b.reg comes before 10-a.reg, yet "one" must be
// listed before "two". 00-user.reg sorts before both names but is applied last, because folder
// order outranks file name.
TEST_F(RegistryTest, FilesMergeMachineFirstThenUserInNameOrder) {
  registry_.Machine("20-b.reg", "[HKEY_LOCAL_MACHINE\\S\\P\\two]\n\"v\"=\"machine-b\"\n");
  registry_.Machine("10-a.reg",
                    "[HKEY_LOCAL_MACHINE\\S\\P\\one]\n\"v\"=\"machine-a\"\n"
                    "[HKEY_LOCAL_MACHINE\\S\\P\\gone]\n\"v\"=\"x\"\n");
  // TWO and V match the existing two and v regardless of case, so the value is replaced while the
  // key keeps its first spelling and its place in the listing.
  registry_.User("00-user.reg",
                 "[HKEY_LOCAL_MACHINE\\S\\P\\TWO]\n\"V\"=\"user\"\n"
                 "[-HKEY_LOCAL_MACHINE\\S\\P\\gone]\n[HKEY_LOCAL_MACHINE\\S\\P\\three]\n");
  // Skipped for its extension; otherwise "ignored" would show up among the keys.
  wydtest::WriteFile(registry_.userDir() + "/notes.txt", "[HKEY_LOCAL_MACHINE\\S\\P\\ignored]\n");

  int32_t rc = 0;
  EXPECT_EQ(Keys("S\\P", &rc), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(Get("S\\P\\one", "v", &rc), "machine-a");
  EXPECT_EQ(Get("s\\p\\Two", "V", &rc), "user");
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(Get("S\\P\\gone", "v", &rc), "");
  EXPECT_EQ(rc, XCORE_ERR_REG_OPEN);
  EXPECT_TRUE(reports_.lines().empty()) << "a missing key is not reported";
}

TEST_F(RegistryTest, GetValueRules) {
  // The lengths lie around the 256-byte output: 255 characters and the terminator just fit, 256 do
  // not.
  std::string v255(255, 'a'), v256(256, 'b'), v300(300, 'c');
  registry_.Machine("a.reg",
                    "[HKEY_LOCAL_MACHINE]\n\"top\"=\"root\"\n@=\"default\"\n"
                    "[HKEY_LOCAL_MACHINE\\K]\n\"v255\"=\"" +
                        v255 +
                        "\"\n"
                        "\"v256\"=\"" +
                        v256 + "\"\n\"v300\"=\"" + v300 +
                        "\"\n"
                        "\"empty\"=\"\"\n\"num\"=dword:00000031\n"
                        "\"bin\"=hex:41,00,42,00\n\"odd\"=hex:43\n"
                        "\"cn\"=\"\xe4\xb8\xad\xe6\x96\x87\"\n");
  // The data bytes are read as UTF-16 whatever the type. The dword 0x31 is stored as 31 00 00 00,
  // which is "1" followed by a zero unit. The single byte 43 is padded with zeros to one whole
  // unit and gives "C". The length returned counts bytes, not characters: the two characters of
  // "cn" give 6.
  struct Case {
    const char* key;
    const char* name;
    int32_t rc;
    std::string text;
  } cases[] = {
      {"", "top", 4, "root"},
      {"", "", 7, "default"},
      {"K", "v255", 255, v255},
      {"K", "v256", XCORE_ERR_BUFSIZE, ""},
      {"K", "v300", XCORE_ERR_BUFSIZE, ""},
      {"K", "empty", XCORE_ERR_WIDE_TO_ANSI, ""},
      {"K", "num", 1, "1"},  // the type is ignored: the bytes are read as UTF-16
      {"K", "bin", 2, "AB"},
      {"K", "odd", 1, "C"},
      {"K", "cn", 6, "\xe4\xb8\xad\xe6\x96\x87"},
      {"K", "missing", XCORE_ERR_REG_VALUE, ""},
      {"K\\none", "v", XCORE_ERR_REG_OPEN, ""},
  };
  for (const auto& c : cases) {
    reports_.Clear();
    int32_t rc = 0;
    EXPECT_EQ(Get(c.key, c.name, &rc), c.text) << c.name;
    EXPECT_EQ(rc, c.rc) << c.name;
  }
  // A null output asks for the size needed, so the 256-byte limit does not apply: 300 characters
  // plus the terminator.
  EXPECT_EQ(xcore_wreg_getValue("v300", "K", nullptr), 301) << "with out missing: length + 1";
  EXPECT_EQ(xcore_wreg_getValue("top", "", nullptr), 5);
  EXPECT_EQ(xcore_wreg_getValue(nullptr, "K", nullptr), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_wreg_getValue("v", nullptr, nullptr), XCORE_ERR_ARG);
}

TEST_F(RegistryTest, GetValueFillsTheSlot) {
  registry_.Machine("a.reg", "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"abc\"\n");
  char out[256];
  std::memset(out, 'x', sizeof out);
  ASSERT_EQ(xcore_wreg_getValue("v", "K", out), 3);
  EXPECT_STREQ(out, "abc");
  // The call clears 255 bytes and then copies the text, so the zeros run from index 3 to 254,
  // which is 252 bytes. The last byte of the buffer is not part of the check.
  EXPECT_EQ(std::string(out + 3, 252), std::string(252, '\0')) << "the slot is zero-filled";
}

TEST_F(RegistryTest, MissingValueIsReportedAsAFailedQuery) {
  // The key exists but holds no values, so the lookup gets past the key and fails at the value. A
  // missing key would return earlier, without a report.
  registry_.Machine("a.reg", "[HKEY_LOCAL_MACHINE\\K]\n");
  char out[256];
  EXPECT_EQ(xcore_wreg_getValue("nothing", "K", out), XCORE_ERR_REG_VALUE);
  // The error number is set before the report is made, so the same 2 appears in the reported line
  // below.
  EXPECT_EQ(xcore_getLastError(), 2);
  ASSERT_EQ(reports_.lines().size(), 1u);
  EXPECT_NE(reports_.lines()[0].find(" 2, RegQueryValueEx"), std::string::npos)
      << reports_.lines()[0];
}

TEST_F(RegistryTest, GetKeysRules) {
  // One name of the greatest length that is still listed, and one a single unit longer.
  std::string name255(255, 'n'), name256(256, 'm');
  registry_.Machine("a.reg",
                    "[HKEY_LOCAL_MACHINE\\Empty]\n"
                    "[HKEY_LOCAL_MACHINE\\R\\first]\n"
                    "[HKEY_LOCAL_MACHINE\\R\\" +
                        name255 +
                        "]\n"
                        "[HKEY_LOCAL_MACHINE\\R\\" +
                        name256 +
                        "]\n"
                        "[HKEY_LOCAL_MACHINE\\R\\after]\n");
  int32_t rc = 0;
  // Enumeration ends at the first name too long for a 256-unit buffer.
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"first", name255}));
  EXPECT_EQ(rc, 2);
  // An empty path lists the root. R was never declared by itself; it was created as the parent of
  // the keys below it.
  EXPECT_EQ(Keys("", &rc), (std::vector<std::string>{"Empty", "R"}));

  // The list is created when the first name is appended, so an empty or missing key leaves the
  // pointer null.
  PtrList* list = nullptr;
  EXPECT_EQ(xcore_wreg_getKeys("Empty", &list), 0);
  EXPECT_EQ(list, nullptr) << "none stays none";
  EXPECT_EQ(xcore_wreg_getKeys("Nowhere", &list), XCORE_ERR_REG_OPEN);
  EXPECT_EQ(list, nullptr);

  list = xcore_ptrlist_new(xcore_free);
  // Allocated with xcore_malloc because the list releases its entries with xcore_free.
  char* mine = static_cast<char*>(xcore_malloc(8));
  std::strcpy(mine, "mine");
  xcore_ptrlist_append(list, mine);
  // The result counts the names added by this call, 2, while the list then holds 3.
  EXPECT_EQ(xcore_wreg_getKeys("R", &list), 2);
  ASSERT_EQ(xcore_list_count(list), 3) << "appended to the existing list";
  EXPECT_STREQ(static_cast<char*>(xcore_list_get(list, 0)), "mine");
  EXPECT_STREQ(static_cast<char*>(xcore_list_get(list, 1)), "first");
  xcore_ptrlist_free(list);

  // The path is checked before the list is looked at, so the pointer freed above is not followed.
  EXPECT_EQ(xcore_wreg_getKeys(nullptr, &list), XCORE_ERR_ARG);
  EXPECT_EQ(xcore_wreg_getKeys("R", nullptr), XCORE_ERR_ARG);
}

TEST_F(RegistryTest, BrokenFilesDoNotStopTheOthers) {
  // The quote of the value is left open, yet key "a" must survive: a bad line is dropped, not the
  // file.
  registry_.Machine("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"open\n");
  // The length is given explicitly because the content starts with a zero byte, which would
  // otherwise end the string at once.
  wydtest::WriteFile(registry_.machineDir() + "/2.reg", std::string("\0\1\2\3binary", 10));
  registry_.User("3.reg", "[HKEY_LOCAL_MACHINE\\R\\b]\n");
  int32_t rc = 0;
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a", "b"}));
  // Holds after a single load. The files are still fresh, so a second query would parse them again
  // and double the reports.
  ASSERT_EQ(reports_.lines().size(), 2u);
  EXPECT_NE(reports_.lines()[0].find("1.reg line 4"), std::string::npos) << reports_.lines()[0];
  EXPECT_NE(reports_.lines()[1].find("2.reg: no"), std::string::npos) << reports_.lines()[1];
}

TEST_F(RegistryTest, FilesAreParsedOncePerChange) {
  // The broken line serves as a parse counter, since each parse of the file reports it once.
  registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"one\"\nbroken line\n");
  Settle();
  int32_t rc = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("R\\a", "v", &rc), "one");
  EXPECT_EQ(reports_.lines().size(), 1u);  // the broken line, once

  // A changed file (here: another size) is read again at the next call.
  registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"two!\"\nbroken line\n");
  EXPECT_EQ(Get("R\\a", "v", &rc), "two!");
  // Checked after exactly one query, because the rewritten file is fresh again and further queries
  // would add reports.
  EXPECT_EQ(reports_.lines().size(), 2u);
  // So is a new file, and a removed one is forgotten.
  registry_.User("2.reg", "[HKEY_LOCAL_MACHINE\\R\\b]\n");
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a", "b"}));
  std::remove((registry_.userDir() + "/2.reg").c_str());
  // The hive is rebuilt from the remaining files rather than patched, so nothing of 2.reg is left
  // in it.
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a"}));
}

// A file less than a second old is parsed at every call: a rewrite within
// one tick of the file clock keeps its size, times and inode, and is still
// seen. Once the file is settled the hive is held.
TEST_F(RegistryTest, FreshFilesAreParsedUntilSettled) {
  const std::string key = "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=";
  // As above, the broken line makes each parse visible as one report.
  registry_.User("1.reg", key + "\"one\"\nbroken line\n");
  int32_t rc = 0;
  EXPECT_EQ(Get("R\\a", "v", &rc), "one");
  registry_.User("1.reg", key + "\"two\"\nbroken line\n");  // in place, the same size
  EXPECT_EQ(Get("R\\a", "v", &rc), "two");
  EXPECT_EQ(reports_.lines().size(), 2u);
  // The last load saw a fresh file and dropped its stamp, so the first query after the wait parses
  // a third time. That load finds the file settled and keeps the stamp, and the second query adds
  // no report.
  Settle();
  EXPECT_EQ(Get("R\\a", "v", &rc), "two");
  EXPECT_EQ(Get("R\\a", "v", &rc), "two");
  EXPECT_EQ(reports_.lines().size(), 3u) << "parsed once more, then held";
}

// The folder listings are held once the folders are a second old; a file
// added or swapped in is still seen though the folder and the file keep their
// modification times (the change times move).
TEST_F(RegistryTest, SettledFoldersAndFilesStillShowEveryChange) {
  registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"one\"\n");
  Settle();
  int32_t rc = 0;
  // The first call after the wait can keep the folder listing; the second must give the same
  // answer from it.
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a"}));

  std::string folder = registry_.userDir();
  std::string file = folder + "/1.reg";
  struct stat folderBefore {
  }, fileBefore{};
  // The times are taken before anything changes, so that they can be put back afterwards.
  ASSERT_EQ(stat(folder.c_str(), &folderBefore), 0);
  ASSERT_EQ(stat(file.c_str(), &fileBefore), 0);
  registry_.User("2.reg", "[HKEY_LOCAL_MACHINE\\R\\b]\n");
  // utimensat takes the access time first, then the modification time. It cannot set the change
  // time, which moves to the present and gives the new file away.
  const timespec folderTimes[2] = {folderBefore.st_atim, folderBefore.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), folderTimes, 0), 0);
  EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a", "b"}));

  registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"two\"\n");  // same size
  // With the size and modification time as before, the stamp still differs by the file's change
  // time.
  const timespec fileTimes[2] = {fileBefore.st_atim, fileBefore.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), fileTimes, 0), 0);
  EXPECT_EQ(Get("R\\a", "v", &rc), "two");
}

// Inside a batch the folders are looked at once: a file another process
// changes meanwhile is seen after the batch, or at once when this process
// says it wrote (a registry writer of its own).
TEST_F(RegistryTest, BatchLooksOnceUntilThisProcessWrites) {
  registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"one\"\n");
  int32_t rc = 0;
  {
    // Lasts until the end of the block; the queries inside share one look at the folders.
    WatchedStatBatch batch;
    EXPECT_EQ(Get("R\\a", "v", &rc), "one");
    // Another size and an additional file: outside a batch either would be noticed at the next
    // query.
    registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"two!\"\n");
    registry_.User("2.reg", "[HKEY_LOCAL_MACHINE\\R\\b]\n");
    EXPECT_EQ(Get("R\\a", "v", &rc), "one");
    EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a"}));
    // Dropping what the batch keeps makes the held hive's mark out of date, so the next query
    // reads the folders again and both changes appear together.
    xplat_watchedStat_forgetAll();
    EXPECT_EQ(Get("R\\a", "v", &rc), "two!");
    EXPECT_EQ(Keys("R", &rc), (std::vector<std::string>{"a", "b"}));
    // Written after the last query of the batch, so it is first seen by the query that follows the
    // block.
    registry_.User("1.reg", "[HKEY_LOCAL_MACHINE\\R\\a]\n\"v\"=\"three\"\n");
  }
  EXPECT_EQ(Get("R\\a", "v", &rc), "three");
}

}  // namespace
