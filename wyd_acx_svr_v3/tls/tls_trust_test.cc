// Browser trust over real NSS databases and Firefox-like profiles made with
// certutil, in a home folder of the test's own.
#include "wyd_acx_svr_v3/tls/tls_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/user_home.h"
#include "wyd_acx_svr_v3/tls/nss_db.h"
#include "wyd_acx_svr_v3/tls/system_trust.h"

namespace {

using wydtest::NssList;
using wydtest::UserHome;

class TlsTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    if (wydtest::RunCommand("certutil -H").output.find("-A") == std::string::npos)
      GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
    wydtest::CertOptions options;
    options.subject = {{"CN", "trust test CA"}};
    ca_ = wydtest::MakeCert(options).der;
  }

  // tls/chain.txt holding ca_.
  void WriteChain() {
    std::filesystem::create_directories(home_.dataHome() + "/tls");
    wydtest::WriteFile(home_.dataHome() + "/" + TLS_CHAIN_FILE, MakeChainText({ca_}));
  }
  std::string Nssdb() const { return home_.home() + "/.pki/nssdb"; }
  std::string Firefox() const { return home_.home() + "/.mozilla/firefox"; }
  std::string OurLine() const { return NssNickname(ca_); }
  // Our certificate's line as certutil -L lists it, trust and all.
  static bool ListsTrusted(const std::string& folder, const std::string& nickname) {
    std::string list = NssList(folder);
    size_t at = list.find(nickname);
    return at != std::string::npos && list.find(nickname, at + 1) == std::string::npos &&
           list.compare(list.find_first_not_of(' ', at + nickname.size()), 4, "C,, ") == 0;
  }
  static void Corrupt(const std::string& folder) {
    wydtest::WriteFile(folder + "/cert9.db", std::string(8192, '\x5a'));
  }
  static void DirectoryForDb(const std::string& folder) {
    std::filesystem::remove(folder + "/cert9.db");
    std::filesystem::create_directories(folder + "/cert9.db");
  }

  UserHome home_;
  CertDer ca_;
};

TEST_F(TlsTrustTest, ChainCheckAndInstallGiveTheirCodes) {
  EXPECT_EQ(CheckCertChain(), 1) << "no chain text: missing";
  EXPECT_EQ(InstallCertChain(), 1) << "no chain text: bad chain";
  wydtest::WriteFile(home_.dataHome() + "/" + TLS_CHAIN_FILE, "<certChainCount>1</certChainCount>");
  EXPECT_EQ(InstallCertChain(), 1) << "damaged chain text";
  WriteChain();
  EXPECT_EQ(CheckCertChain(), 1) << "no database: missing";

  // The install makes the database and trusts the CA for TLS servers, once.
  EXPECT_EQ(InstallCertChain(), 0);
  EXPECT_EQ(CheckCertChain(), 0);
  EXPECT_EQ(InstallCertChain(), 0);
  EXPECT_TRUE(ListsTrusted(Nssdb(), OurLine())) << NssList(Nssdb());
  struct stat st {};
  ASSERT_EQ(::stat(Nssdb().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Present without SSL trust counts as missing; the install sets the trust.
  ASSERT_EQ(wydtest::RunCommand("certutil -M -t ,, -n " + wydtest::ShellQuote(OurLine()) + " -d " +
                                wydtest::ShellQuote("sql:" + Nssdb()))
                .status,
            0);
  EXPECT_EQ(CheckCertChain(), 1);
  EXPECT_EQ(InstallCertChain(), 0);
  EXPECT_EQ(CheckCertChain(), 0);

  // The user's own import under another nickname counts as ours.
  ASSERT_EQ(RemoveFromBrowsers(ca_), 1);
  EXPECT_EQ(CheckCertChain(), 1);
  wydtest::WriteFile(home_.scratch("ca.der"), std::string(ca_.begin(), ca_.end()));
  ASSERT_EQ(wydtest::RunCommand("certutil -A -t ,, -n 'my own name' -d " +
                                wydtest::ShellQuote("sql:" + Nssdb()) + " -i " +
                                wydtest::ShellQuote(home_.scratch("ca.der")))
                .status,
            0);
  EXPECT_EQ(CheckCertChain(), 1);
  EXPECT_EQ(InstallCertChain(), 0);
  EXPECT_EQ(CheckCertChain(), 0);
  EXPECT_TRUE(ListsTrusted(Nssdb(), "my own name")) << NssList(Nssdb());
  EXPECT_EQ(RemoveFromBrowsers(ca_), 1);
  EXPECT_EQ(NssList(Nssdb()), "\n");

  ASSERT_EQ(InstallCertChain(), 0);

  // Databases that cannot be read: access denied. Root reads any mode, so the
  // faults are real ones: a damaged file, and a folder in the file's place.
  Corrupt(Nssdb());
  EXPECT_EQ(CheckCertChain(), 2);
  EXPECT_EQ(InstallCertChain(), 2);
  DirectoryForDb(Nssdb());
  EXPECT_EQ(CheckCertChain(), 2);
  EXPECT_EQ(InstallCertChain(), 2);
}

TEST_F(TlsTrustTest, ChromiumSnapDatabaseIsKeptToo) {
  WriteChain();
  std::filesystem::create_directories(home_.home() + "/snap/chromium/current");
  std::string snapDb = home_.home() + "/snap/chromium/current/.pki/nssdb";
  EXPECT_EQ(ChromiumNssDbs(), (std::vector<std::string>{Nssdb(), snapDb}));
  UserHome::MakeNssDb(Nssdb());
  EXPECT_EQ(InstallCertChain(), 0);
  EXPECT_EQ(CheckCertChain(), 0);
  EXPECT_TRUE(ListsTrusted(snapDb, OurLine()));
  EXPECT_EQ(RemoveFromBrowsers(ca_), 2);
  EXPECT_EQ(CheckCertChain(), 1);
}

TEST_F(TlsTrustTest, FirefoxCheckAndRepairGiveTheirCodes) {
  WriteChain();
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_NO_FIREFOX);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_NO_FIREFOX);

  // Only a vanished profile: none to trust.
  UserHome::MakeFirefox(Firefox(), {"gone.default"}, {});
  std::filesystem::remove(Firefox() + "/gone.default");
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_NO_FIREFOX);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_NO_FIREFOX);

  // A profile never started has no cert9.db: it lacks the CA until the
  // repair makes its database with the CA; the vanished one stays gone.
  UserHome::MakeFirefox(Firefox(), {"new.default", "gone.default"}, {});
  std::filesystem::remove(Firefox() + "/gone.default");
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
  EXPECT_EQ(RepairFirefoxPrefs(), 0);
  EXPECT_EQ(CheckFirefoxPrefs(), 0);
  EXPECT_TRUE(ListsTrusted(Firefox() + "/new.default", OurLine()));
  EXPECT_FALSE(std::filesystem::exists(Firefox() + "/gone.default"));

  // The second profile lacks the CA: the check says so, the repair mends
  // every profile, once however often it runs.
  const std::vector<std::string> profiles = {"a.default", "b 配置 'x'.default"};
  UserHome::MakeFirefox(Firefox(), profiles, profiles);
  ASSERT_EQ(NssDbAdd(Firefox() + "/" + profiles[0], ca_, false), 0);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
  EXPECT_EQ(RepairFirefoxPrefs(), 0);
  EXPECT_EQ(RepairFirefoxPrefs(), 0);
  EXPECT_EQ(CheckFirefoxPrefs(), 0);
  for (const std::string& p : profiles)
    EXPECT_TRUE(ListsTrusted(Firefox() + "/" + p, OurLine())) << p << NssList(Firefox() + "/" + p);

  // An unreadable database: TRUST_ERR_PROFILE_ACCESS, unless another profile lacks the CA.
  Corrupt(Firefox() + "/" + profiles[1]);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  ASSERT_EQ(NssDbRemove(Firefox() + "/" + profiles[0], ca_), 1);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
  // The repair mends what it can and still reports the one it could not.
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  EXPECT_TRUE(ListsTrusted(Firefox() + "/" + profiles[0], OurLine()));
  DirectoryForDb(Firefox() + "/" + profiles[1]);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);

  // A profile with a primary password takes no trust without it; certutil
  // has no terminal to ask on, so nothing waits.
  std::filesystem::remove_all(Firefox() + "/" + profiles[1]);
  std::filesystem::create_directories(Firefox() + "/" + profiles[1]);
  wydtest::WriteFile(home_.scratch("pw"), "primary\n");
  ASSERT_EQ(
      wydtest::RunCommand("certutil -N -f " + wydtest::ShellQuote(home_.scratch("pw")) + " -d " +
                          wydtest::ShellQuote("sql:" + Firefox() + "/" + profiles[1]))
          .status,
      0);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
}

TEST_F(TlsTrustTest, XdgSnapAndFlatpakProfilesAreRepaired) {
  WriteChain();
  const std::string roots[] = {home_.home() + "/.config/mozilla/firefox",
                               home_.home() + "/snap/firefox/common/.mozilla/firefox",
                               home_.home() + "/.var/app/org.mozilla.firefox/.mozilla/firefox"};
  for (const std::string& root : roots) UserHome::MakeFirefox(root, {"p"}, {"p"});
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
  EXPECT_EQ(RepairFirefoxPrefs(), 0);
  for (const std::string& root : roots) EXPECT_TRUE(ListsTrusted(root + "/p", OurLine()));
  EXPECT_EQ(RemoveFromBrowsers(ca_), 3);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_LACKS_CA);
}

TEST_F(TlsTrustTest, WithoutCertutilTheStoresCannotBeRead) {
  WriteChain();
  UserHome::MakeNssDb(Nssdb());
  UserHome::MakeFirefox(Firefox(), {"p"}, {"p"});
  home_.SetPath(home_.scratch("empty-path"));
  EXPECT_EQ(CheckCertChain(), 2);
  EXPECT_EQ(InstallCertChain(), 2);
  EXPECT_EQ(CheckFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  EXPECT_EQ(RepairFirefoxPrefs(), TRUST_ERR_PROFILE_ACCESS);
  EXPECT_EQ(RemoveFromBrowsers(ca_), -1);
}

TEST_F(TlsTrustTest, SystemStoreIsChangedByRootOnlyElseCommandsAreGiven) {
  std::string commands;
  wydtest::TempDir caDir;
  EXPECT_EQ(InstallSystemTrust(caDir.path(), false, &commands), 1) << "no chain text";
  WriteChain();
  std::string file = SystemCaPath(caDir.path(), ca_);
  EXPECT_EQ(file, caDir.path() + "/wyd_acx-" + Thumbprint(ca_) + ".crt");

  // As a user: the commands, and nothing changed.
  EXPECT_EQ(InstallSystemTrust(caDir.path(), false, &commands), 0);
  EXPECT_EQ(
      commands.rfind("sudo tee " + file + " >/dev/null <<'EOF'\n-----BEGIN CERTIFICATE-----\n", 0),
      0u)
      << commands;
  EXPECT_NE(commands.find("-----END CERTIFICATE-----\nEOF\nsudo update-ca-certificates\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The commands do what root does; update-ca-certificates is a stand-in
  // that notes its run, so the machine's store is never touched.
  std::string bin = home_.scratch("bin");
  std::filesystem::create_directories(bin);
  wydtest::WriteFile(bin + "/update-ca-certificates", "#!/bin/sh\necho ran >>\"$0.log\"\n");
  std::filesystem::permissions(bin + "/update-ca-certificates", std::filesystem::perms::owner_all);
  home_.SetPath(bin + ":/usr/bin:/bin");
  EXPECT_EQ(InstallSystemTrust(caDir.path(), true, &commands), 0);
  EXPECT_TRUE(commands.empty());
  std::string written = wydtest::ReadFile(file);
  EXPECT_EQ(written.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(wydtest::ReadFile(bin + "/update-ca-certificates.log"), "ran\n");

  EXPECT_EQ(RemoveSystemTrust(caDir.path(), ca_, false, &commands), 0);
  EXPECT_EQ(commands, "sudo rm " + file + "\nsudo update-ca-certificates\n");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(RemoveSystemTrust(caDir.path(), ca_, true, &commands), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(wydtest::ReadFile(bin + "/update-ca-certificates.log"), "ran\nran\n");
  EXPECT_EQ(RemoveSystemTrust(caDir.path(), ca_, true, &commands), 0) << "nothing to do";
  EXPECT_EQ(wydtest::ReadFile(bin + "/update-ca-certificates.log"), "ran\nran\n");
}

}  // namespace
