// The service utility methods through the dispatcher.
#include "wyd_acx_svr_v3/handlers/util_methods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/method_call.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx_svr_v3/handlers/method_fields.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "xcore/list.h"
#include "xwcyt/misc.h"

namespace wydtest {
namespace {

namespace fs = std::filesystem;

// Runs the methods through CallMethod against the data home of registry_, so the logs land below
// that home and can be listed and removed by a test.
class UtilMethodsTest : public testing::Test {
 protected:
  // The open log and the request origin live outside the fixture object, so they would otherwise
  // carry over into the next test.
  void TearDown() override {
    wyd_acx_unsetLog();
    wyd_acx_setRequestOrigin("");
  }
  std::string LogDir() const { return registry_.home() + "/log"; }
  // Encodes the path as a page would, while size goes into the request as it stands.
  MethodReply SetLog(const std::string& path, const std::string& size = "1") {
    return CallMethod("method=Xii_SetLog&filePath=" + UrlSafe(path) + "&fileSize=" + size + "&");
  }
  // Every file below folder, as paths relative to it.
  static std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), folder).string());
    return out;
  }

  RegistryFixture registry_;
};

// Each row sends a path and names the one file expected in the log folder. Refused rows expect the
// log that was current before the call to go on receiving lines.
TEST_F(UtilMethodsTest, SetLogKeepsTheLastComponentInTheLogFolder) {
  struct Case {
    std::string path;
    int32_t result;
    std::string file;  // under <home>/log
  } cases[] = {
      {"svr.log", 0, "svr.log"},
      {"../../.bashrc", 0, ".bashrc"},
      {"/etc/passwd", 0, "passwd"},
      {"C:\\a\\..\\b", 0, "b"},
      {"C:/Logs\\日志.txt", 0, "日志.txt"},
      {"..", WYD_ERR_LOG_CREATE, ""},
      {".", WYD_ERR_LOG_CREATE, ""},
      {"/", WYD_ERR_LOG_CREATE, ""},
      {"a/..", WYD_ERR_LOG_CREATE, ""},
      {"logs\\", WYD_ERR_LOG_CREATE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Made before the call, so it stands for the log that a successful Xii_SetLog replaces and a
    // refused one keeps.
    EngineLog before;
    MethodReply r = SetLog(c.path);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.fields, "");
    // Written after the call, this line shows which log is current: it reaches the earlier log
    // only if the call was refused.
    wyd_acx_logInfo("a line\n");
    wyd_acx_unsetLog();
    if (c.result == 0) {
      EXPECT_EQ(Files(LogDir()), std::vector<std::string>{c.file});
      EXPECT_FALSE(before.Contains("a line"));
    } else {
      // The current log stays.
      EXPECT_TRUE(before.Contains("a line"));
    }
    // Without this the next row would also find this row's file, and the comparison with a single
    // name would fail.
    fs::remove_all(LogDir());
  }
}

// Covers the refused fields first, then the mode of a newly made folder and the cutting of a long
// name.
TEST_F(UtilMethodsTest, SetLogFieldsAndFolder) {
  // The first request lacks fileSize and the second has an empty filePath: an empty field counts
  // as a missing one. The third has both, but its path does not decode.
  EXPECT_EQ(CallMethod("method=Xii_SetLog&filePath=" + UrlSafe("a") + "&").result, WYD_ERR_ARG);
  EXPECT_EQ(CallMethod("method=Xii_SetLog&filePath=&fileSize=1&").result, WYD_ERR_ARG);
  EXPECT_EQ(CallMethod("method=Xii_SetLog&filePath=abc&fileSize=1&").result, WYD_ERR_DECODE);
  // Not UTF-8: no name in the system code page.
  EXPECT_EQ(SetLog("bad\xff").result, WYD_ERR_CODEPAGE);

  ASSERT_EQ(SetLog("a.log").result, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(LogDir().c_str(), &st), 0);
  // Compares all nine permission bits, so access for the group or others would fail the test as
  // well.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Removes a.log with the folder, so that the listing below holds only the file with the cut
  // name.
  fs::remove_all(LogDir());
  // A long name is cut on a character so that the whole path fits the log's 255 bytes.
  std::string longName;
  // 100 characters of three bytes make 300 bytes, more than the whole path may have, so a cut is
  // needed however short the home is.
  for (int i = 0; i < 100; ++i) longName += "日";
  ASSERT_EQ(SetLog("x/" + longName).result, 0);
  wyd_acx_logInfo("a line\n");
  std::vector<std::string> files = Files(LogDir());
  ASSERT_EQ(files.size(), 1u);
  const std::string written = LogDir() + "/" + files[0];
  EXPECT_LE(written.size(), 255u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(longName.rfind(files[0], 0), 0u) << "a prefix of whole characters";
  // Every character of the name takes three bytes, so a remainder would mean that the cut split
  // one.
  EXPECT_EQ(files[0].size() % 3, 0u);
}

// A link or a plain file standing where the log folder belongs must make the call fail, without a
// log being written through it.
TEST_F(UtilMethodsTest, SetLogRefusesAPlantedLogFolder) {
  TempDir elsewhere;
  // The link leads to an existing folder, so a check that followed links would accept it and the
  // log would appear in elsewhere.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), LogDir().c_str()), 0);
  EngineLog before;
  EXPECT_EQ(SetLog("x.log").result, WYD_ERR_LOG_CREATE);
  wyd_acx_logInfo("a line\n");
  // Nothing may arrive behind the link, neither when the call runs nor when the next line is
  // logged.
  EXPECT_TRUE(Files(elsewhere.path()).empty());
  EXPECT_TRUE(before.Contains("is not a folder"));

  // unlink removes the link and leaves its target alone, which frees the name for the plain file
  // of the second half.
  ASSERT_EQ(::unlink(LogDir().c_str()), 0);
  WriteFile(LogDir(), "a file");
  EXPECT_EQ(SetLog("x.log").result, WYD_ERR_LOG_CREATE);
}

// Calls the conversion directly. Zero and negative results are passed on as they are, since only
// the upper end is clamped to 100 MiB.
TEST_F(UtilMethodsTest, LogSizeLimitSaturates) {
  // The row " \t12x" shows the reading: blanks are skipped, 12 is read, the x ends it, and 12 *
  // 1024 is 12288. 2097152 is the first number whose product, 2147483648, no longer fits an
  // int32_t. The long negative number stops at -2097152, whose product is exactly INT32_MIN.
  struct Case {
    const char* text;
    int32_t kib;
  } cases[] = {
      {"1", 1024},
      {"0", 0},
      {"abc", 0},
      {" \t12x", 12288},
      {"+3", 3072},
      {"-1", -1024},
      {"100", 102400},
      {"101", 102400},  // a page's limit is clamped to 100 MiB
      {"2097152", 102400},
      {"4194305", 102400},  // atoi(..) * 1024 would wrap to 1024
      {"99999999999999999999999", 102400},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSizeLimitKiB(c.text), c.kib) << c.text;
}

// fileSize 4194305 must not become a 1 MiB limit: 1.5 MiB of lines stay.
TEST_F(UtilMethodsTest, HugeFileSizeIsNoSmallLimit) {
  ASSERT_EQ(SetLog("big.log", "4194305").result, 0);
  // Three lines of 512 KiB make 1.5 MiB, which is past a limit of 1 MiB but far below one of 100
  // MiB.
  const std::string line(512 * 1024, 'x');
  for (int i = 0; i < 3; ++i) wyd_acx_logInfo("%s\n", line.c_str());
  // The comparison can be strict because each line also brings its newline.
  EXPECT_GT(fs::file_size(LogDir() + "/big.log"), 3u * 512 * 1024);
  // fileSize 1 empties it once it is past 1 MiB.
  ASSERT_EQ(SetLog("big.log", "1").result, 0);
  // The file still holds the 1.5 MiB when it is opened again; this write meets the smaller limit,
  // and only the short line remains.
  wyd_acx_logInfo("short\n");
  EXPECT_LT(fs::file_size(LogDir() + "/big.log"), 1024u);
}

// Builds the expected text from the same enumeration the handler uses, so the test does not depend
// on which providers are installed.
TEST_F(UtilMethodsTest, ListCspJoinsEveryNameWithDollar) {
  StringList* names = nullptr;
  int32_t n = xwcyt_misc_listProviders(&names);
  std::string expected;
  for (int32_t i = 0; i < n; ++i) expected += std::string(xcore_list_get(names, i)) + "$";
  xcore_strlist_free(names);
  // An empty enumeration would make the comparison below pass without showing that any name is
  // joined.
  ASSERT_GT(n, 0);
  MethodReply r = CallMethod("method=Xii_ListCSP&");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.fields, ReplyFieldText("cspList", UrlSafe(expected)));
  EXPECT_EQ(GetDispatchState()->cspList, nullptr) << "freed with the connection";
}

// Adds a key store and its password file to the data home, each test choosing their contents and
// the password file's mode.
class ServerValidDateTest : public UtilMethodsTest {
 protected:
  // The certificate's dates are fixed, so the expected texts can be computed. March 4 also shows
  // that numbers are not padded: in UTC the first date reads 2021-3-4 10:5:0.
  void SetUp() override {
    fs::create_directories(registry_.home() + "/tls");
    CertOptions o;
    o.notBefore = 1614852300;  // 2021-03-04 10:05:00 UTC
    o.notAfter = 1930471209;   // 2031-03-04 09:20:09 UTC
    cert_ = MakeCert(o);
  }
  // password protects the PKCS#12 while fileText is what the password file says, so a test can let
  // them differ. The mode applies to the password file only.
  void Install(const std::string& password, const std::string& fileText, mode_t mode) {
    WriteFile(StoreFile(), Base64(MakePkcs12(cert_, password)));
    WriteFile(PassFile(), fileText);
    ::chmod(PassFile().c_str(), mode);
  }
  std::string StoreFile() const { return registry_.home() + "/" + SVR_KEYSTORE_FILE; }
  std::string PassFile() const { return registry_.home() + "/" + SVR_KEYSTORE_PASS_FILE; }
  // Formats in the time zone of the machine, as the handler does, so the test holds in any zone.
  // tm_year counts from 1900 and tm_mon from 0.
  static std::string Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
  }
  // The reply calls the fields validFrom and validTo, unlike the members of the DispatchState that
  // hold the texts.
  std::string Expected() const {
    return ReplyFieldText("validFrom", Local(1614852300)) +
           ReplyFieldText("validTo", Local(1930471209));
  }

  TestCert cert_;
};

TEST_F(ServerValidDateTest, ValidityOfTheKeyStoreCertificate) {
  // The newline after the password is not taken as part of it; the second Install shows that a
  // file without one, readable by its owner only, works too.
  Install("246810", "246810\n", 0600);
  MethodReply r = CallMethod("method=Xii_GetServerValidDate&");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.fields, Expected());
  Install("246810", "246810", 0400);
  EXPECT_EQ(CallMethod("method=Xii_GetServerValidDate&").fields, Expected());
}

// All rows get the same code and no fields, so the cause can be told only from the log, where each
// row names a fragment to find.
TEST_F(ServerValidDateTest, RefusedIdentities) {
  TempDir dir;
  EngineLog log;
  struct Case {
    const char* what;
    // Brings the home into the state of the row, usually by a complete Install that is then
    // spoiled in one point.
    std::function<void()> make;
    std::string logged;
  } cases[] = {
      {"no key store", [&] { fs::remove_all(registry_.home() + "/tls"); }, "keystore.b64"},
      {"no password file",
       [&] {
         Install("246810", "", 0600);
         fs::remove(PassFile());
       },
       "keystore.pass"},
      {"password readable by the group", [&] { Install("246810", "246810", 0640); },
       "open to group or others"},
      {"password readable by others", [&] { Install("246810", "246810", 0604); },
       "open to group or others"},
      {"password file a symbolic link",
       [&] {
         Install("246810", "246810", 0600);
         // The target has the right password and mode 0600, so the link itself is the only thing
         // left to refuse.
         WriteFile(dir.File("pass"), "246810");
         ::chmod(dir.File("pass").c_str(), 0600);
         fs::remove(PassFile());
         ::symlink(dir.File("pass").c_str(), PassFile().c_str());
       },
       "symbolic link"},
      {"password file of another user",
       [&] {
         Install("246810", "246810", 0600);
         // As root the file can be given away; otherwise the file is the
         // user's and the test stands in with a mode refusal.
         if (::chown(PassFile().c_str(), 65534, 65534) != 0) ::chmod(PassFile().c_str(), 0660);
       },
       ::geteuid() == 0 ? "does not belong to the user" : "open to group or others"},
      {"wrong password", [&] { Install("246810", "135790", 0600); }, "does not open"},
      {"key store not Base64 of PKCS#12",
       [&] {
         Install("246810", "246810", 0600);
         WriteFile(StoreFile(), "bm90IGEgcGZ4");
       },
       "not Base64 of a PKCS#12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The end of each pass removes the folder, and Install needs it for both of its files.
    fs::create_directories(registry_.home() + "/tls");
    c.make();
    MethodReply r = CallMethod("method=Xii_GetServerValidDate&");
    EXPECT_EQ(r.result, WYD_ERR_SERVER_IDENTITY);
    EXPECT_EQ(r.fields, "");
    EXPECT_TRUE(log.Contains(c.logged));
    fs::remove_all(registry_.home() + "/tls");
  }
  // The log spans all rows, so this covers every kind of refusal, including the one where the
  // password does not fit.
  EXPECT_FALSE(log.Contains("246810")) << "the password is never logged";
  EXPECT_FALSE(log.Contains("135790"));
}

// Feeds one scripted dialog answer per row and compares both the reply and the code.
TEST_F(UtilMethodsTest, GetFilePath) {
  ScriptedUi ui;
  wyd_acx_setRequestOrigin("https://page.example");
  // These 4095 bytes with a terminating zero are the most that filePath takes; the last row adds
  // one byte and is refused.
  const std::string longest = "/" + std::string(4094, 'p');
  struct Case {
    std::optional<std::string> chosen;  // none: cancel
    std::string fields;
    int32_t result;
  } cases[] = {
      {"/home/u/a b.txt", ReplyFieldText("filePath", "/home/u/a b.txt"), 0},
      {"C:\\Data\\a.txt", ReplyFieldText("filePath", "C:/Data/a.txt"), 0},
      {"/tmp/文件.txt", ReplyFieldText("filePath", "/tmp/文件.txt"), 0},
      {longest, ReplyFieldText("filePath", longest), 0},
      {std::nullopt, "", WYD_ERR_FILE_DIALOG},
      {"/tmp/a\"b", "", WYD_ERR_CODEPAGE},
      {"/tmp/a\nb", "", WYD_ERR_CODEPAGE},
      {"/tmp/a\x7f", "", WYD_ERR_CODEPAGE},
      {"/tmp/bad\xff", "", WYD_ERR_CODEPAGE},
      {longest + "q", "", WYD_ERR_CODEPAGE},
  };
  for (const Case& c : cases) {
    // The cut keeps the longest paths from flooding the failure message.
    SCOPED_TRACE(c.chosen.value_or("<cancel>").substr(0, 40));
    if (c.chosen)
      ui.File(*c.chosen);
    else
      ui.Cancel();
    MethodReply r = CallMethod("method=Xii_GetFilePath&");
    EXPECT_EQ(r.fields, c.fields);
    EXPECT_EQ(r.result, c.result);
  }
  // One dialog for each row: a path that is refused afterwards does not make the handler ask
  // again.
  EXPECT_EQ(ui.Prompts().size(), std::size(cases));
  EXPECT_EQ(ui.Prompts()[0].origin, "https://page.example");
  // filePath stays as it was after a failure.
  EXPECT_EQ(std::string(GetDispatchState()->filePath), longest);
}

// The file picked is read by the picking page without a dialog; another page
// is asked.
TEST_F(UtilMethodsTest, APickedFileIsReadByThePickingPageOnly) {
  ScriptedUi ui;
  TempDir dir;
  const std::string path = dir.File("picked.txt");
  WriteFile(path, "data");
  wyd_acx_setRequestOrigin("https://page.example");
  ui.File(path);
  ASSERT_EQ(CallMethod("method=Xii_GetFilePath&").result, 0);
  // The same request is sent from both origins, so only the origin can make the difference.
  const std::string hash = "method=Xii_CreatHash&filePath=" + UrlSafe(path) + "&";
  EXPECT_EQ(CallMethod(hash).result, 0);
  wyd_acx_setRequestOrigin("https://other.example");
  // The user's refusal on the other page is what turns the same request into -1013.
  ui.Confirm(false);
  EXPECT_EQ(CallMethod(hash).result, -1013);
  wyd_acx_forgetConsents();
  // The two prompts are the file dialog and the question for the other page. One for the first
  // hash would have made three.
  ASSERT_EQ(ui.Prompts().size(), 2u);
  EXPECT_EQ(ui.Prompts()[1].origin, "https://other.example");
}

// No ScriptedUi is set here, and a UI that can show no dialog must answer like a cancelled one.
TEST_F(UtilMethodsTest, GetFilePathHeadlessIsCancelled) {
  MethodReply r = CallMethod("method=Xii_GetFilePath&");
  EXPECT_EQ(r.result, WYD_ERR_FILE_DIALOG);
  EXPECT_EQ(r.fields, "");
}

}  // namespace
}  // namespace wydtest
