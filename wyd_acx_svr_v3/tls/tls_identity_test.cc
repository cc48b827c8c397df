// The installation's HTTPS identity: made, kept, renewed and removed, with
// real OpenSSL checking what was made and real NSS databases holding its CA.
#include "wyd_acx_svr_v3/tls/tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/test_certs.h"
#include "tests/support/user_home.h"
#include "wyd_acx_svr_v3/tls/chain_text.h"
#include "wyd_acx_svr_v3/tls/nss_db.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"
#include "xopl/owners.h"
#include "xopl/store.h"

namespace {

using wydtest::NssList;
using wydtest::UserHome;

// d2i_X509 moves the pointer it is given, so it gets the copy p. On bytes it cannot decode the
// result is a null X509Ptr, which callers must check before use.
X509Ptr Parse(const CertDer& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Reads chain.txt of the home now in force and expects exactly one certificate in it. A failed
// read marks the test failed but lets it go on with an empty CertDer.
CertDer ChainCa() {
  std::vector<CertDer> chain;
  EXPECT_EQ(ReadChainFile(&chain), 1);
  return chain.empty() ? CertDer{} : chain[0];
}

// The length of the validity period, not the days left from now. ASN1_TIME_diff splits the span
// into whole days and leftover seconds, and the seconds are dropped.
int ValidDays(X509* cert) {
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  return days;
}

// The search starts before the first extension (-1) and gives a negative index when there is none,
// so an absent extension counts as not critical and no bad index reaches X509_get_ext.
bool CriticalExtension(X509* cert, int nid) {
  int at = X509_get_ext_by_NID(cert, nid, -1);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, at)) == 1;
}

class TlsIdentityTest : public testing::Test {
 protected:
  void SetUp() override {
    // The help text is searched instead of the exit status being tested. A skip in SetUp also
    // keeps the test body from running.
    if (wydtest::RunCommand("certutil -H").output.find("-A") == std::string::npos)
      GTEST_SKIP() << "certutil (libnss3-tools) is not installed";
  }
  std::string Tls(const std::string& file = "") const {
    return home_.dataHome() + "/tls" + (file.empty() ? "" : "/" + file);
  }
  std::string Nssdb() const { return home_.home() + "/.pki/nssdb"; }
  std::string Profile() const { return home_.home() + "/.mozilla/firefox/p.default"; }
  // Whether both browser stores hold der, and hold it trusted.
  bool Trusted(const CertDer& der) const {
    return NssDbCheck(Nssdb(), der) == NssHold::kTrusted &&
           NssDbCheck(Profile(), der) == NssHold::kTrusted;
  }
  // The nickname is derived from the certificate itself, so this tells one CA from another even
  // while a newer one sits in the same databases.
  bool Absent(const CertDer& der) const {
    return NssList(Nssdb()).find(NssNickname(der)) == std::string::npos &&
           NssList(Profile()).find(NssNickname(der)) == std::string::npos;
  }
  // Runs TlsSetup within the test process. The returned report shows which path was taken, since
  // its opening words differ for a kept, new, renewed or replaced identity.
  std::string Setup(bool force) {
    std::string report, error;
    EXPECT_EQ(TlsSetup(force, &report, &error), 0) << report << error;
    return report;
  }

  // GoogleTest builds a new fixture for each test, so no identity or browser store carries over
  // from one test to the next.
  UserHome home_;
};

TEST_F(TlsIdentityTest, SetupMakesANameConstrainedCaAndAServerIdentityThatLoads) {
  EXPECT_EQ(TlsIdentityDaysLeft(), -1);
  UserHome::MakeFirefox(home_.home() + "/.mozilla/firefox", {"p.default"}, {"p.default"});
  std::string report = Setup(false);
  // rfind with position 0 can match only at the start, so a result of 0 means the report begins
  // with this text.
  EXPECT_EQ(report.rfind("new identity: CA " + Thumbprint(ChainCa()) + ", valid until ", 0), 0u)
      << report;
  EXPECT_NE(report.find("NSS database (Chromium): trusts the CA\nFirefox profiles: trust the CA\n"),
            std::string::npos)
      << report;

  struct stat st {};
  ASSERT_EQ(::stat(Tls().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file : {"keystore.b64", "keystore.pass", "chain.txt"}) {
    ASSERT_EQ(::stat(Tls(file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // The size is taken from the raw file, so 32 also rules out a trailing newline.
  std::string password = wydtest::ReadFile(Tls("keystore.pass"));
  EXPECT_EQ(password.size(), 32u);
  for (char c : password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << password;

  // Our own key store reader takes it.
  xopl_store* loaded = nullptr;
  ASSERT_EQ(LoadServerIdentity(&loaded), 0);
  // Takes over the loaded store, so it is freed even when a later ASSERT leaves the test early.
  // The server pointer below is borrowed from it and must not be freed.
  StoreOwner identity(loaded);
  int32_t days = TlsIdentityDaysLeft();
  // Only whole days count: an 825-day certificate drops to 824 as soon as a second of it has
  // passed, so both values are right.
  EXPECT_TRUE(days == 824 || days == 825) << days;

  X509* server = identity->pCert;
  X509Ptr ca = Parse(ChainCa());
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ValidDays(server), 825);
  EXPECT_EQ(ValidDays(ca.get()), 825);
  // Critical matters most for the name constraints: a verifier that does not understand a critical
  // extension must refuse the certificate, where it could ignore a plain one.
  EXPECT_TRUE(CriticalExtension(ca.get(), NID_basic_constraints));
  EXPECT_TRUE(CriticalExtension(ca.get(), NID_key_usage));
  EXPECT_TRUE(CriticalExtension(ca.get(), NID_name_constraints));
  // A path length of 0 lets the CA issue server certificates but no further CA. OpenSSL gives -1
  // when no limit is set, so 0 proves the limit is there.
  EXPECT_EQ(X509_get_pathlen(ca.get()), 0);
  // Compared for equality, not by mask, so any additional usage bit fails too.
  EXPECT_EQ(X509_get_key_usage(ca.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_EQ(X509_check_ca(server), 0);
  EXPECT_EQ(X509_get_extended_key_usage(server), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(EVP_PKEY_get_bits(identity->pKey), 2048);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(ca.get())), 2048);
  EXPECT_EQ(X509_get_signature_nid(server), NID_sha256WithRSAEncryption);
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(ca.get()), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn).rfind("wyd_acx local CA for ", 0), 0u) << cn;
  EXPECT_NE(std::string(cn).find('@'), std::string::npos) << cn;

  // OpenSSL takes the chain for 127.0.0.1 and localhost, under the constraints.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    // The CA is the only root and no intermediates are passed, so success means this CA signed the
    // server certificate directly. Each host gets its own context because the name to check is
    // stored in the context's parameters.
    X509StorePtr roots(X509_STORE_new());
    X509_STORE_add_cert(roots.get(), ca.get());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), roots.get(), server, nullptr), 1);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (std::isdigit(host[0]))
      X509_VERIFY_PARAM_set1_ip_asc(param, host);
    else
      X509_VERIFY_PARAM_set1_host(param, host, 0);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << host << ": " << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  }
  EXPECT_TRUE(Trusted(ChainCa()));
}

TEST_F(TlsIdentityTest, SetupKeepsAGoodIdentityAndForceTakesTheOldCaOutOfEveryStore) {
  UserHome::MakeFirefox(home_.home() + "/.mozilla/firefox", {"p.default"}, {"p.default"});
  Setup(false);
  CertDer first = ChainCa();
  std::string keystore = wydtest::ReadFile(Tls("keystore.b64"));

  std::string report = Setup(false);
  EXPECT_EQ(report.rfind("identity kept: ", 0), 0u) << report;
  EXPECT_EQ(ChainCa(), first);
  EXPECT_EQ(wydtest::ReadFile(Tls("keystore.b64")), keystore);

  // Secret files open to others are not used: a new identity, in private files.
  ::chmod(Tls().c_str(), 0755);
  ::chmod(Tls("keystore.pass").c_str(), 0644);
  // Nothing in the files has changed but their modes, and that alone makes the identity unusable.
  // Setup therefore reports a new identity below, not a renewed one.
  EXPECT_EQ(TlsIdentityDaysLeft(), -1);
  report = Setup(false);
  EXPECT_EQ(report.rfind("new identity: ", 0), 0u) << report;
  struct stat st {};
  for (const std::string& path : {Tls(), Tls("keystore.pass")}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
  // The setup above replaced the CA, so the one that the forced run has to remove is read again
  // here.
  first = ChainCa();

  report = Setup(true);
  CertDer second = ChainCa();
  EXPECT_NE(second, first);
  EXPECT_EQ(report.rfind("identity replaced: CA " + Thumbprint(second), 0), 0u) << report;
  // The two databases are the user's NSS database and the single Firefox profile p.default.
  EXPECT_NE(report.find("old CA " + Thumbprint(first) + ": removed from 2 browser database(s)\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(Absent(first)) << NssList(Nssdb());
  EXPECT_TRUE(Trusted(second));
}

TEST_F(TlsIdentityTest, AnIdentityNearExpiryIsRenewedAndAnExpiredOneReplaced) {
  struct Case {
    int daysLeft;
    // With a limit of 30 days, 45 is kept and 10 is renewed. The expired one counts as no usable
    // identity, hence "new" and not "renewed".
    const char* report;
  } cases[] = {{45, "identity kept: "}, {10, "identity renewed: "}, {-1, "new identity: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daysLeft);
    UserHome home;
    UserHome::MakeFirefox(home.home() + "/.mozilla/firefox", {"p.default"}, {"p.default"});
    // The extra hour keeps the whole-day count steady while the test runs: 45 days and an hour
    // still reads 45 some seconds later. For -1 the end lies 23 hours in the past, which is
    // expired.
    std::time_t now = std::time(nullptr), end = now + c.daysLeft * 86400 + 3600;
    wydtest::CertOptions caOptions;
    caOptions.subject = {{"CN", "short-lived CA"}};
    caOptions.notAfter = end;
    caOptions.keyUsage = KU_KEY_CERT_SIGN | KU_CRL_SIGN;
    wydtest::TestCert ca = wydtest::MakeCert(caOptions);
    wydtest::CertOptions serverOptions;
    serverOptions.subject = {{"CN", "localhost"}};
    // Starting 800 days back keeps the start before the end even in the expired case.
    serverOptions.notBefore = now - 86400 * 800;
    serverOptions.notAfter = end;
    serverOptions.issuer = ca.x509;
    serverOptions.issuerKey = ca.key;
    wydtest::TestCert server = wydtest::MakeCert(serverOptions);
    std::filesystem::create_directories(home.dataHome() + "/tls");
    wydtest::WriteFile(home.dataHome() + "/" + SVR_KEYSTORE_FILE,
                       wydtest::Base64(wydtest::MakePkcs12(server, "short")));
    wydtest::WriteFile(home.dataHome() + "/" + SVR_KEYSTORE_PASS_FILE, "short");
    ::chmod((home.dataHome() + "/" + SVR_KEYSTORE_PASS_FILE).c_str(), 0600);
    wydtest::WriteFile(home.dataHome() + "/" + TLS_CHAIN_FILE, MakeChainText({ca.der}));
    // The old CA goes into both stores first; otherwise its absence after the renewal would prove
    // nothing.
    ASSERT_EQ(InstallCertChain(), 0);
    ASSERT_EQ(RepairFirefoxPrefs(), 0);
    EXPECT_EQ(TlsIdentityDaysLeft(), c.daysLeft);

    std::string report = Setup(false);
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
    std::string nssdb = home.home() + "/.pki/nssdb";
    std::string profile = home.home() + "/.mozilla/firefox/p.default";
    // The kept case ends here, as the checks after it expect a different CA.
    if (c.daysLeft > TLS_RENEW_DAYS) {
      EXPECT_EQ(ChainCa(), ca.der);
      continue;
    }
    EXPECT_NE(ChainCa(), ca.der);
    EXPECT_GE(TlsIdentityDaysLeft(), 824);
    EXPECT_EQ(NssList(nssdb).find(NssNickname(ca.der)), std::string::npos);
    EXPECT_EQ(NssList(profile).find(NssNickname(ca.der)), std::string::npos);
    EXPECT_EQ(NssDbCheck(profile, ChainCa()), NssHold::kTrusted);
  }
}

TEST_F(TlsIdentityTest, TheCommandsKeepThePasswordFromOutputAndFromEveryChild) {
  UserHome::MakeFirefox(home_.home() + "/.mozilla/firefox", {"p.default"}, {"p.default"});
  // certutil behind a wrapper that notes its arguments, environment and input.
  std::string bin = home_.scratch("bin"), log = home_.scratch("certutil.log");
  std::filesystem::create_directories(bin);
  // Standard input can be read only once, so the wrapper saves it to a file, copies that to the
  // log and feeds it to the real certutil. The log is appended to and so covers all the commands,
  // and exec passes on certutil's own exit status.
  wydtest::WriteFile(bin + "/certutil", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } >>" + log +
                                            "\ncat >" + log + ".in\ncat " + log + ".in >>" + log +
                                            "\nexec /usr/bin/certutil \"$@\" <" + log + ".in\n");
  std::filesystem::permissions(bin + "/certutil", std::filesystem::perms::owner_all);
  // The wrapper's folder comes first so that it is found before the real certutil; the other two
  // supply env and cat to the script.
  home_.SetPath(bin + ":/usr/bin:/bin");
  auto Run = [](const std::string& args) {
    return wydtest::RunCommand(wydtest::ShellQuote(SVR_PROGRAM) + " tls " + args);
  };

  wydtest::CommandRun setup = Run("setup");
  EXPECT_EQ(setup.status, 0) << setup.output;
  wydtest::CommandRun status = Run("status");
  EXPECT_EQ(status.status, 0);
  std::string thumbprint = Thumbprint(ChainCa());
  EXPECT_NE(status.output.find(" days left\nCA thumbprint: " + thumbprint +
                               "\n"
                               "NSS database (Chromium): 0, trusts the CA\n"
                               "Firefox profiles: 0, every profile trusts the CA\n"),
            std::string::npos)
      << status.output;
  wydtest::CommandRun forced = Run("setup --force");
  EXPECT_EQ(forced.status, 0) << forced.output;

  std::string password = wydtest::ReadFile(Tls("keystore.pass"));
  // Must stop the test here: an empty password would be found in every text searched below.
  ASSERT_EQ(password.size(), 32u);
  std::string children = wydtest::ReadFile(log);
  // Without proof that the wrapper was called, a log free of the password would mean nothing.
  EXPECT_NE(children.find("sql:" + Nssdb()), std::string::npos) << "the wrapper ran";
  for (const std::string& seen : {setup.output, status.output, forced.output, children})
    EXPECT_EQ(seen.find(password), std::string::npos);

  EXPECT_NE(NssList(Nssdb()).find(NssNickname(ChainCa())), std::string::npos);
  // Taken before the removal, which deletes chain.txt and with it the only source of the
  // thumbprint.
  std::string ca = Thumbprint(ChainCa());
  wydtest::CommandRun removed = Run("remove");
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_NE(removed.output.find("CA " + ca + ": removed from 2 browser database(s)\n"),
            std::string::npos)
      << removed.output;
  for (const char* file : {"keystore.b64", "keystore.pass", "chain.txt"})
    EXPECT_FALSE(std::filesystem::exists(Tls(file))) << file;
  // Searching for the bare prefix covers the CA of the first setup as well as the one that
  // replaced it.
  EXPECT_EQ(NssList(Nssdb()).find(NSS_NICKNAME_PREFIX), std::string::npos);
  EXPECT_EQ(NssList(Profile()).find(NSS_NICKNAME_PREFIX), std::string::npos);
  status = Run("status");
  EXPECT_NE(status.output.find("identity: none usable"), std::string::npos) << status.output;
}

TEST_F(TlsIdentityTest, WithoutCertutilSetupMakesTheIdentityAndSaysTrustIsMissing) {
  UserHome::MakeNssDb(Nssdb());
  home_.SetPath(home_.scratch("empty-path"));
  wydtest::CommandRun setup = wydtest::RunCommand(wydtest::ShellQuote(SVR_PROGRAM) + " tls setup");
  // The command fails because trust is incomplete, yet the identity it made stays in place and
  // loads, as the days left show further down.
  EXPECT_EQ(setup.status, 1);
  EXPECT_EQ(setup.output.rfind("new identity: ", 0), 0u) << setup.output;
  EXPECT_NE(setup.output.find("NSS database (Chromium): not repaired, code 2\n"), std::string::npos)
      << setup.output;
  EXPECT_NE(setup.output.find("the browsers' trust of the CA is incomplete"), std::string::npos);
  EXPECT_GE(TlsIdentityDaysLeft(), 824);
  wydtest::CommandRun status =
      wydtest::RunCommand(wydtest::ShellQuote(SVR_PROGRAM) + " tls status");
  EXPECT_NE(status.output.find("NSS database (Chromium): 2, cannot be read (is certutil of "
                               "libnss3-tools installed?)\n"),
            std::string::npos)
      << status.output;
}

}  // namespace
