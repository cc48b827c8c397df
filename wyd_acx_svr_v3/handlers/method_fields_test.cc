/*
 * Checks the helpers that turn request fields into values, and the opening of files that a page
 * names by path. The helper tests run tables of inputs through one function each. In the file
 * tests, a dialog answer is queued before PageFile::Open is called, and the recorded prompts are
 * read afterwards, which tells a refusal by rule from a refusal by the user. The request origin
 * and the remembered consents are global to the process, so the fixture resets them after each of
 * its tests.
 */
#include "wyd_acx_svr_v3/handlers/method_fields.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/registry_fixture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/user_home.h"
#include "wyd_acx/src/codes.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/ui.h"
#include "xcore/file.h"

namespace {

using wydtest::PromptKind;
using wydtest::ScriptedUi;

TEST(MethodFieldsTest, AllGiven) {
  // An empty list passes because nothing in it is missing. A null (absent) and an empty field both
  // fail, whichever position they hold, while "0" counts as a value.
  EXPECT_TRUE(AllGiven({}));
  EXPECT_TRUE(AllGiven({"a", "0"}));
  EXPECT_FALSE(AllGiven({"a", nullptr}));
  EXPECT_FALSE(AllGiven({"", "a"}));
}

// Leading white space is skipped, one sign is taken and reading stops at the first non-digit: "3x"
// gives 3 and "- 1" gives 0. Null, empty and non-numeric text also give 0, so a caller cannot tell
// them from a real 0. Values out of range stop at the limit instead of wrapping: 2147483648 gives
// INT32_MAX.
TEST(MethodFieldsTest, ReadDecimalFollowsAtoiAndSaturates) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"3", 3},
      {" 3", 3},
      {"\t\n+3", 3},
      {"3x", 3},
      {"x3", 0},
      {"", 0},
      {nullptr, 0},
      {"-1", -1},
      {"- 1", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadDecimal(c.text), c.value) << (c.text ? c.text : "(null)");
}

// Indexes are read as leniently as other numbers, so "abc" counts as 0 and names SHA1. The
// twenty-digit text must give null: a reading that wrapped could land on one of the valid indexes
// 0 to 5.
TEST(MethodFieldsTest, DigestIndexes) {
  struct Case {
    const char* algType;
    const char* name;  // null: WYD_ERR_DIGEST
  } cases[] = {
      {"0", "SHA1"},
      {"1", "SHA256"},
      {"2", "MD5"},
      {"3", "SHA384"},
      {"4", "SHA512"},
      {"5", "SM3"},
      {"abc", "SHA1"},
      {" 3", "SHA384"},
      {"3x", "SHA384"},
      {"6", nullptr},
      {"9", nullptr},
      {"-1", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    const char* name = DigestNameOfIndex(c.algType);
    if (c.name == nullptr)
      EXPECT_EQ(name, nullptr) << c.algType;
    else
      EXPECT_STREQ(name, c.name) << c.algType;
  }
}

// The filter word must match as a whole with only its case ignored, so a trailing space already
// makes it an ordinary name.
TEST(MethodFieldsTest, AlgorithmFilterAndDetachedRules) {
  EXPECT_TRUE(IsAnyAlgorithm("ALL"));
  EXPECT_TRUE(IsAnyAlgorithm("aLl"));
  EXPECT_FALSE(IsAnyAlgorithm("RSA"));
  EXPECT_FALSE(IsAnyAlgorithm("ALL "));
  EXPECT_FALSE(IsAnyAlgorithm(nullptr));

  // The two modes read the same field differently. For data, just the exact text "1" gives 2. For
  // files, a text whose number is not 0 does: " 1", "1x", "2" and "-1" give 1 for data but 2 for
  // files, while "true" reads as 0 and gives 1 for both.
  struct Case {
    const char* isDetached;
    int32_t data, file;
  } cases[] = {
      {"1", 2, 2},  {"0", 1, 1},  {"2", 1, 2},  {"true", 1, 1},
      {" 1", 1, 2}, {"1x", 1, 2}, {"-1", 1, 2}, {"", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(P7DataSignMode(c.isDetached), c.data) << c.isDetached;
    EXPECT_EQ(P7FileSignMode(c.isDetached), c.file) << c.isDetached;
  }
}

// Decoding has two stages with separate codes. A wrong length (seven characters) or a foreign
// character (*) fails as Base64; bytes that decode but are not UTF-8 fail as text. An empty field
// gets the second code, not the first.
TEST(MethodFieldsTest, DecodePathField) {
  struct Case {
    std::string field;
    int32_t result;
    std::string path;
  } cases[] = {
      {"L3RtcC9h", 0, "/tmp/a"},
      // "/tmp/签名.txt" in UTF-8
      {"L3RtcC_nrb7lkI0udHh0", 0, "/tmp/\xe7\xad\xbe\xe5\x90\x8d.txt"},
      {"L3RtcC9", WYD_ERR_DECODE, ""},
      {"L3Rt*C9h", WYD_ERR_DECODE, ""},
      {"gA~~", WYD_ERR_CODEPAGE, ""},  // a lone continuation byte
      {"", WYD_ERR_CODEPAGE, ""},
  };
  // The reference is not const so that data() yields a writable buffer.
  for (Case& c : cases) {
    TextOwner path;
    EXPECT_EQ(DecodePathField(c.field.data(), &path), c.result) << c.field;
    if (c.result == 0) {
      EXPECT_EQ(std::string(path.get()), c.path);
    }
  }
}

// Gives each test an origin, a data home of its own and a temporary folder for files outside that
// home.
class PageFileTest : public testing::Test {
 protected:
  void SetUp() override { wyd_acx_setRequestOrigin("https://a.example"); }
  void TearDown() override {
    // A consent left behind would let a later test open a file without the prompt it expects.
    wyd_acx_forgetConsents();
    wyd_acx_setRequestOrigin("");
  }
  std::string Make(const std::string& name, const std::string& content = "data") {
    std::string path = dir_.File(name);
    wydtest::WriteFile(path, content);
    return path;
  }

  wydtest::RegistryFixture home_;  // a private data home
  wydtest::TempDir dir_;
};

TEST_F(PageFileTest, OnlyRegularFilesOutsideTheDataHomeWithoutAsking) {
  ScriptedUi ui;  // any prompt fails the test
  std::filesystem::create_directories(home_.home());
  // Opening a FIFO for reading normally blocks until a writer appears, so a missing type check
  // could show up here as a hang instead of a failure.
  std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string secret = home_.home() + "/secret";
  wydtest::WriteFile(secret, "key");
  // The link itself lies outside the data home; its target decides.
  std::string link = dir_.File("link-to-secret");
  std::filesystem::create_symlink(secret, link);
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("dangling"));
  // The same secret, spelled relative to the working directory.
  std::string relative = std::filesystem::relative(secret).string();
  for (const std::string& path :
       {dir_.path(), fifo, std::string("/dev/zero"), std::string("/dev/null"), secret, link,
        dir_.File("dangling"), dir_.File("missing"), relative}) {
    PageFile file;
    EXPECT_EQ(file.Open(path.c_str()), WYD_ERR_FILE) << path;
  }
  // Picked, a file there is refused all the same.
  RememberPickedFile(secret);
  // The pick above would spare an ordinary file the question, so this shows that the place is
  // checked regardless of consent.
  PageFile file;
  EXPECT_EQ(file.Open(secret.c_str()), WYD_ERR_FILE);
  EXPECT_TRUE(ui.Prompts().empty());
}

TEST_F(PageFileTest, PickedFilesAreReadWithoutAskingByThePickingOriginOnly) {
  ScriptedUi ui;
  // The zero byte in the middle makes the length of 3 below prove that the content is not cut as
  // text.
  std::string path = Make("picked.bin", std::string("a\0b", 3));
  std::filesystem::create_symlink(path, dir_.File("alias"));
  RememberPickedFile(path);
  // The alias needs no pick of its own because it resolves to the picked file.
  for (const std::string& name : {path, dir_.File("alias")}) {
    PageFile file;
    ASSERT_EQ(file.Open(name.c_str()), 0) << name;
    uint8_t* content = nullptr;
    EXPECT_EQ(xcore_file_load(file.path(), &content), 3);
    xcore_free(content);
  }
  EXPECT_TRUE(ui.Prompts().empty());
  // Another page asks; so does the picking page once the path names another
  // file (a symlink put in its place, or a file renamed over it).
  wyd_acx_setRequestOrigin("https://b.example");
  // The queued "no" is what makes Open fail; that the user was asked at all is proved by the
  // prompt count at the end.
  ui.Confirm(false);
  PageFile other;
  EXPECT_EQ(other.Open(path.c_str()), WYD_ERR_FILE);
  wyd_acx_setRequestOrigin("https://a.example");
  std::string elsewhere = Make("elsewhere");
  // The picked file moves away and its old path becomes a link to a file that was never picked.
  std::filesystem::rename(path, dir_.File("moved"));
  std::filesystem::create_symlink(elsewhere, path);
  ui.Confirm(false);
  PageFile swapped;
  EXPECT_EQ(swapped.Open(path.c_str()), WYD_ERR_FILE);
  // Removing a symlink leaves its target alone. After the rename, the path is a regular file
  // again, but a different one from the file picked.
  std::filesystem::remove(path);
  std::filesystem::rename(Make("new"), path);
  ui.Confirm(false);
  PageFile replaced;
  EXPECT_EQ(replaced.Open(path.c_str()), WYD_ERR_FILE);
  // No answer is queued here: consent from a pick follows the file and not its path.
  PageFile moved;  // the picked file itself, under its new name
  EXPECT_EQ(moved.Open(dir_.File("moved").c_str()), 0);
  // One prompt each for other, swapped and replaced; the opens of path, alias and moved add none.
  ASSERT_EQ(ui.Prompts().size(), 3u);
  EXPECT_EQ(ui.Prompts()[0].origin, "https://b.example");
  EXPECT_NE(ui.Prompts()[1].text.find(elsewhere), std::string::npos);  // the file opened
}

TEST_F(PageFileTest, NothingIsRememberedWithoutAnOrigin) {
  ScriptedUi ui;
  // With an empty origin there is no key to store a consent under. The second argument still
  // reaches the dialog, as the last check shows.
  wyd_acx_setRequestOrigin("", "https://page.example");
  std::string path = Make("a");
  RememberPickedFile(path);
  // The second "yes" would stay unused if the first had been remembered, and the final "no" would
  // not be able to refuse.
  for (bool yes : {true, true, false}) {
    ui.Confirm(yes);
    PageFile file;
    EXPECT_EQ(file.Open(path.c_str()), yes ? 0 : WYD_ERR_FILE);
  }
  ASSERT_EQ(ui.Prompts().size(), 3u);
  EXPECT_NE(ui.Prompts()[0].origin.find("https://page.example"), std::string::npos);
}

TEST_F(PageFileTest, OtherPathsAskOncePerOriginAndPath) {
  ScriptedUi ui;
  std::string a = Make("a"), b = Make("b");
  // A refusal is not remembered: the next open of the same path asks again and can be allowed.
  ui.Confirm(false);
  PageFile refused;
  EXPECT_EQ(refused.Open(a.c_str()), WYD_ERR_FILE);
  ui.Confirm(true);
  PageFile first;
  EXPECT_EQ(first.Open(a.c_str()), 0);
  PageFile again;  // remembered
  EXPECT_EQ(again.Open(a.c_str()), 0);
  // The consent for a covers neither b nor, further down, the same a asked for by another origin.
  ui.Confirm(false);
  PageFile other;
  EXPECT_EQ(other.Open(b.c_str()), WYD_ERR_FILE);
  wyd_acx_setRequestOrigin("https://b.example");
  ui.Confirm(false);
  PageFile otherOrigin;
  EXPECT_EQ(otherOrigin.Open(a.c_str()), WYD_ERR_FILE);
  auto prompts = ui.Prompts();
  // Five opens give four prompts, in the order refused, first, other, otherOrigin; again is the
  // one that did not ask.
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[0].kind, PromptKind::kConfirm);
  EXPECT_EQ(prompts[0].origin, "https://a.example");
  EXPECT_NE(prompts[0].text.find(a), std::string::npos);
  EXPECT_EQ(prompts[3].origin, "https://b.example");
}

// The dialog names the file opened, not the page's spelling of it; a long
// path keeps its head and its file name.
TEST_F(PageFileTest, TheDialogShowsTheResolvedPathElidedInTheMiddle) {
  ScriptedUi ui;
  std::filesystem::create_directories(dir_.File("d"));
  std::string target = Make("shown.txt");
  std::string padded = dir_.File("d");
  // Adds 400 characters that resolve to nothing, so a dialog showing the page's spelling would
  // hide the real file name.
  for (int i = 0; i < 200; ++i) padded += "/.";
  padded += "/../shown.txt";
  // One folder name of 150 characters makes the resolved path itself too long to be shown whole.
  std::string folder = dir_.File(std::string(150, 'n'));
  std::filesystem::create_directories(folder);
  std::string deep = folder + "/\xe6\x96\x87\xe4\xbb\xb6.txt";  // 文件.txt
  wydtest::WriteFile(deep, "x");
  for (const std::string& path : {padded, deep}) {
    ui.Confirm(false);
    PageFile file;
    EXPECT_EQ(file.Open(path.c_str()), WYD_ERR_FILE);
  }
  auto prompts = ui.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  // The space before target shows that the path appears from its very start and was not shortened.
  EXPECT_TRUE(prompts[0].text.ends_with(" " + target)) << prompts[0].text;
  const std::string& shown = prompts[1].text;
  // Four checks pin the shortened form: the file name is whole, the head of the path is there, an
  // ellipsis marks the gap, and the 150 letters no longer stand in one run.
  EXPECT_TRUE(shown.ends_with("nnn/\xe6\x96\x87\xe4\xbb\xb6.txt")) << shown;
  EXPECT_NE(shown.find(dir_.path().substr(0, 20)), std::string::npos) << shown;
  EXPECT_NE(shown.find("\xe2\x80\xa6"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(std::string(150, 'n')), std::string::npos) << shown;
}

// The user's secret stores are never read, whatever the page's origin and
// whatever link leads there.
TEST(SecretPlacesTest, SecretStoresAreRefusedEvenForAnAllowedOrigin) {
  wydtest::UserHome user;
  const std::string home = user.home();
  struct Variable {
    const char* name;
    std::string value;
  } variables[] = {{"SKF_SOFT_HOME", user.scratch("skf")},
                   {"SOFTHSM2_CONF", user.scratch("softhsm2.conf")},
                   {"GNUPGHOME", user.scratch("gpg")}};
  // These variables move the stores away from their usual folders, so the refusals must follow the
  // environment.
  for (const Variable& v : variables) ::setenv(v.name, v.value.c_str(), 1);
  // The comment line, the indent and the trailing space make sure that the configuration is parsed
  // and the value trimmed.
  wydtest::WriteFile(user.scratch("softhsm2.conf"),
                     "# tokens\n directories.tokendir = " + user.scratch("tokens") + " \n");
  wydtest::UserHome::MakeFirefox(home + "/.mozilla/firefox", {"p.default"}, {"p.default"});
  std::vector<std::string> secrets = {
      home + "/.ssh/id_ed25519",        home + "/.gnupg/private-keys-v1.d/k.key",
      home + "/.pki/nssdb/key4.db",     home + "/.mozilla/firefox/p.default/key4.db",
      user.dataHome() + "/secret",      user.scratch("skf") + "/token/key",
      user.scratch("tokens") + "/t/db", user.scratch("gpg") + "/k",
  };
  for (const std::string& path : secrets) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    wydtest::WriteFile(path, "secret");
  }
  // Comes after the loop, which has made sure the data home exists. With this entry the origin
  // needs no consent, leaving the place as the ground for refusal.
  wydtest::WriteFile(user.dataHome() + "/allowed-origins", "https://a.example\n");
  std::filesystem::create_symlink(home + "/.ssh/id_ed25519", user.scratch("innocent.txt"));
  secrets.push_back(user.scratch("innocent.txt"));
  ScriptedUi ui;  // any prompt fails the test
  wyd_acx_setRequestOrigin("https://a.example");
  for (const std::string& path : secrets) {
    PageFile file;
    EXPECT_EQ(file.Open(path.c_str()), WYD_ERR_FILE) << path;
  }
  // The counter-check: an ordinary file opens without a prompt, so the origin really is allowed
  // and the refusals above are due to the places.
  const std::string plain = home + "/Documents/plain.txt";
  std::filesystem::create_directories(home + "/Documents");
  wydtest::WriteFile(plain, "plain");
  PageFile file;
  EXPECT_EQ(file.Open(plain.c_str()), 0);
  EXPECT_TRUE(ui.Prompts().empty());
  // This test has no fixture, and both the origin and the environment would otherwise carry over
  // into later tests.
  wyd_acx_setRequestOrigin("");
  for (const Variable& v : variables) ::unsetenv(v.name);
}

// No ScriptedUi is set up, so nobody can answer. The list of allowed origins is written between
// the two opens, which shows that it takes effect without a restart.
TEST_F(PageFileTest, HeadlessRefusesUnlessTheOriginIsAllowed) {
  std::string path = Make("a");
  PageFile refused;
  EXPECT_EQ(refused.Open(path.c_str()), WYD_ERR_FILE);
  wydtest::WriteFile(home_.home() + "/allowed-origins", "https://a.example\n");
  PageFile allowed;
  EXPECT_EQ(allowed.Open(path.c_str()), 0);
}

}  // namespace
