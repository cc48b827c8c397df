// profiles.ini: the profile folders Firefox would open, whatever the file's form.
#include "wyd_acx_svr_v3/tls/firefox_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Folders = std::vector<std::string>;

// The table runs through the ways a section can say or leave out IsRelative, and through line
// endings, odd bytes and broken text. All cases use "/ff" as the ini folder, so a result starting
// with /ff/ shows that Path was joined.
TEST(FirefoxProfilesTest, ProfilesIniFormsGiveTheFoldersFirefoxOpens) {
  struct Case {
    const char* what;
    std::string ini;
    // Expected in file order, not by section number: Profile1 q.default, Profile0 p.default,
    // Profile2 q.default give /ff/q.default, then /ff/p.default, the repeat dropped.
    Folders folders;
  } cases[] = {
      {"relative", "[Profile0]\nName=default\nIsRelative=1\nPath=ab.default\n", {"/ff/ab.default"}},
      {"absolute", "[Profile0]\nIsRelative=0\nPath=/srv/p\n", {"/srv/p"}},
      {"unsaid, relative form", "[Profile0]\nPath=x.y\n", {"/ff/x.y"}},
      {"unsaid, absolute form", "[Profile0]\nPath=/abs\n", {"/abs"}},
      {"CRLF, BOM and blanks",
       "\xEF\xBB\xBF[Profile0]\r\n IsRelative = 1 \r\nPath = sp ace \r\n",
       {"/ff/sp ace"}},
      {"non-ASCII path", "[Profile0]\nIsRelative=1\nPath=配置 ü.default\n", {"/ff/配置 ü.default"}},
      {"odd characters", "[Profile0]\nPath=a'b\"c$(d);e\\f\n", {"/ff/a'b\"c$(d);e\\f"}},
      {"several, a repeat, other sections",
       "[Install4F96D1932A9F858E]\nDefault=q.default\nLocked=1\n\n[Profile1]\nPath=q.default\n"
       "[Profile0]\nPath=p.default\n[General]\nPath=not-a-profile\n[Profile2]\nPath=q.default\n",
       {"/ff/q.default", "/ff/p.default"}},
      {"comments and no Path", "; c\n# c\n[Profile0]\nName=x\n[Profile1]\nPath=\n", {}},
      {"junk", "\x01\x02[[[=\n=\n[Profile", {}},
      {"no final line break", "[Profile0]\nPath=last", {"/ff/last"}},
  };
  // EXPECT lets the loop go on after a mismatch, and c.what names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(ReadProfilesIni(c.ini, "/ff"), c.folders) << c.what;
}

TEST(FirefoxProfilesTest, XdgPackagedSnapAndFlatpakFoldersAreRead) {
  wydtest::TempDir home;
  const std::string config = home.File("cfg");  // $XDG_CONFIG_HOME
  // The order here is the order the result must have, since expected is filled from this array and
  // compared as a whole.
  const std::string roots[] = {"cfg/mozilla/firefox", ".mozilla/firefox",
                               "snap/firefox/common/.mozilla/firefox",
                               ".var/app/org.mozilla.firefox/.mozilla/firefox"};
  EXPECT_TRUE(ListFirefoxProfiles(home.path(), config).folders.empty());
  Folders expected;
  for (const std::string& root : roots) {
    std::filesystem::create_directories(home.File(root));
    wydtest::WriteFile(home.File(root + "/profiles.ini"), "[Profile0]\nPath=p\n");
    // The section says no IsRelative, so "p" counts as relative and lands beside its own
    // profiles.ini.
    expected.push_back(home.File(root + "/p"));
  }
  FirefoxProfiles found = ListFirefoxProfiles(home.path(), config);
  EXPECT_EQ(found.folders, expected);
  EXPECT_FALSE(found.unreadable);

  // A profiles.ini that cannot be read is told apart from none.
  std::filesystem::remove(home.File(roots[1] + "/profiles.ini"));
  // A folder under the file's name exists but cannot be read as a file, even when the test runs as
  // root, whom mode bits would not stop.
  std::filesystem::create_directory(home.File(roots[1] + "/profiles.ini"));
  found = ListFirefoxProfiles(home.path(), config);
  // One unreadable file sets the flag but must not cost the other three roots their profiles.
  EXPECT_EQ(found.folders, (Folders{expected[0], expected[2], expected[3]}));
  EXPECT_TRUE(found.unreadable);
}

}  // namespace
