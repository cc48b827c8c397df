// cert import/list/remove, run through the built program.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capi_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "xwcyt/cert.h"
#include "xwcyt/certstore.h"
#include "xwcyt/signctx.h"

namespace wydtest {
namespace {

CommandRun Cert(const std::vector<std::string>& args) {
  // Without a controlling terminal, so no password prompt can wait for input.
  std::string command = "setsid -w " + ShellQuote(SVR_PROGRAM) + " cert";
  for (const auto& a : args) command += " " + ShellQuote(a);
  return RunCommand(command + " </dev/null");
}

class CertCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(Path("pw"), "secret\n"); }
  std::string Path(const std::string& name) const { return home_.home() + "/../" + name; }
  std::string P12(const TestCert& cert, const std::string& name) const {
    std::vector<uint8_t> p12 = MakePkcs12(cert, "secret");
    WriteFile(Path(name), std::string(p12.begin(), p12.end()));
    return Path(name);
  }
  // Every file under the software CryptoAPI's folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    std::string root = home_.home() + "/capi";
    if (!std::filesystem::exists(root)) return files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) files.push_back(e.path().string());
    }
    return files;
  }

  // The folder of the one key container that holds a key.
  std::string ContainerFolder() const {
    for (const std::string& f : Files()) {
      if (f.ends_with(".key")) return std::filesystem::path(f).parent_path();
    }
    ADD_FAILURE() << "no key container";
    return "";
  }

  CapiHome home_;
};

TEST_F(CertCommandTest, ImportedRsaKeySignsFromTheStore) {
  CertOptions options;
  options.subject = {{"CN", "Importer"}};
  options.serial = {0x0A, 0xBC};
  TestCert cert = MakeCert(options);
  CommandRun run = Cert({"import", P12(cert, "rsa.p12"), "--password-file", Path("pw")});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("CN=Importer"), std::string::npos) << run.output;

  run = Cert({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("store MY\n  subject: CN=Importer\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("serial:  0ABC\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("key:     RSA\n  key in:  " + std::string(kEnhancedAes)),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("key container"), std::string::npos) << run.output;

  PtrList* list = nullptr;
  ASSERT_EQ(xwcyt_certstore_findAll(201, &list), 1);
  xwcyt_signctx* ctx = xwcyt_signctx_new();
  ASSERT_EQ(xwcyt_signctx_setCert(ctx, static_cast<PCCERT_CONTEXT>(xcore_list_get(list, 0))), 0);
  ctx->digestId = 103;
  EXPECT_EQ(xwcyt_signctx_sign(ctx, reinterpret_cast<const uint8_t*>("x"), 1, nullptr), 256);
  xwcyt_signctx_free(ctx);
  xcore_ptrlist_free(list);

  run = Cert({"remove", "abc"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Cert({"remove", "abc"}).status, 1);
}

// A link planted in a key container is removed as a link: nothing outside the
// data home goes.
TEST_F(CertCommandTest, RemoveNeverFollowsLinks) {
  CertOptions options;
  options.serial = {0x7E};
  ASSERT_EQ(
      Cert({"import", P12(MakeCert(options), "rsa.p12"), "--password-file", Path("pw")}).status, 0);
  TempDir outside;
  std::filesystem::create_directory(outside.File("dir"));
  WriteFile(outside.File("dir/precious"), "keep");
  std::string container = ContainerFolder();
  std::filesystem::create_directory_symlink(outside.File("dir"), container + "/planted");

  CommandRun run = Cert({"remove", "7e"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile(outside.File("dir/precious")), "keep");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(container)));
}

TEST_F(CertCommandTest, RemoveFailsWhenAContainerStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes every file";
  CertOptions options;
  options.serial = {0x7E};
  ASSERT_EQ(
      Cert({"import", P12(MakeCert(options), "rsa.p12"), "--password-file", Path("pw")}).status, 0);
  std::string container = ContainerFolder();
  std::filesystem::create_directory(container + "/locked");
  WriteFile(container + "/locked/f", "x");
  ::chmod((container + "/locked").c_str(), 0500);
  CommandRun run = Cert({"remove", "7e"});
  ::chmod((container + "/locked").c_str(), 0700);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("cannot be removed"), std::string::npos) << run.output;
}

TEST_F(CertCommandTest, Sm2KeyGoesIntoARegisteredCsp) {
  CertOptions options;
  options.kind = KeyKind::kSm2;
  options.subject = {{"CN", "SM2 user"}};
  std::string p12 = P12(MakeCert(options), "sm2.p12");

  CommandRun run = Cert({"import", p12, "--password-file", Path("pw")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("--csp"), std::string::npos) << run.output;
  run = Cert({"import", p12, "--password-file", Path("pw"), "--csp", "HT SM2 CSP"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("is not registered"), std::string::npos) << run.output;
  EXPECT_TRUE(Files().empty());

  home_.RegisterCsp("HT SM2 CSP");
  run = Cert({"import", p12, "--password-file", Path("pw"), "--csp", "ht sm2 csp", "--container",
              "token1"});
  ASSERT_EQ(run.status, 0) << run.output;
  // The certificate is in store MY too, linked to its key, so selection finds it.
  run = Cert({"list"});
  EXPECT_NE(run.output.find("store MY\n  subject: CN=SM2 user"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("key container"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("key in:  HT SM2 CSP, container \"token1\""), std::string::npos)
      << run.output;

  PtrList* list = nullptr;
  EXPECT_EQ(xwcyt_keycontainer_fuzzyFind("SM2", 210, &list), 1);
  xcore_ptrlist_free(list);

  // The same container name again is refused and leaves the first import alone.
  std::vector<std::string> before = Files();
  run = Cert({"import", p12, "--password-file", Path("pw"), "--csp", "HT SM2 CSP", "--container",
              "token1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Files(), before);
}

TEST_F(CertCommandTest, BrokenFilesChangeNothing) {
  TestCert cert = MakeCert(CertOptions{});
  std::string good = P12(cert, "good.p12");
  std::string bytes = ReadFile(good);
  WriteFile(Path("cut.p12"), bytes.substr(0, bytes.size() / 2));
  WriteFile(Path("wrong"), "not the password\n");

  // A PKCS#12 file with a certificate and no key.
  STACK_OF(X509)* none = nullptr;
  PKCS12* certOnly = PKCS12_create("secret", "c", nullptr, cert.x509.get(), none, 0, 0, 0, 0, 0);
  ASSERT_NE(certOnly, nullptr);
  unsigned char* der = nullptr;
  int len = i2d_PKCS12(certOnly, &der);
  WriteFile(Path("nokey.p12"), std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  PKCS12_free(certOnly);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"import", good, "--password-file", Path("wrong")}, 1, "wrong password"},
      {{"import", Path("cut.p12"), "--password-file", Path("pw")}, 1, "not a PKCS#12 file"},
      {{"import", Path("nokey.p12"), "--password-file", Path("pw")}, 1, "holds no private key"},
      {{"import", Path("missing.p12"), "--password-file", Path("pw")}, 1, "cannot be read"},
      {{"import", good}, 1, "--password-file"},  // no terminal here
      {{"import"}, 2, "usage"},
      {{"import", good, "--container", "x"}, 2, "usage"},
      {{"bogus"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    CommandRun run = Cert(c.args);
    EXPECT_EQ(run.status, c.status) << c.message;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_TRUE(Files().empty()) << c.message;
  }
}

// The key secret as the tests read it: the data home's file.
std::string SecretFile(const CapiHome& home) {
  return home.home() + "/key-secret";
}

bool FileHolds(const std::string& path, const std::vector<uint8_t>& needle) {
  std::string bytes = ReadFile(path);
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// Xii_Sign through the headless program, from a page it trusts without a
// question; the reply's err.
std::string SignThroughService(const CapiHome& home, const std::string& stderrPath) {
  WriteFile(home.home() + "/allowed-origins", "https://keys.example\n");
  ServiceProgram program(SVR_PROGRAM, home.home(), {FreePortsVariable()}, stderrPath);
  return ReplyFields(
      program.Post("method=Xii_Sign&oriData=YWJj&algType=ALL&", "https://keys.example"))["err"];
}

// No session bus (the fixture points it nowhere): the secret is a file, and
// a data home of plain keys signs before and after the start that encrypts
// them.
TEST_F(CertCommandTest, WithoutKeyringTheFileKeepsTheSecretAndPlainKeysAreEncrypted) {
  TestCert cert = MakeCert(CertOptions{});
  ASSERT_EQ(Cert({"import", P12(cert, "rsa.p12"), "--password-file", Path("pw")}).status, 0);
  CommandRun list = Cert({"list"});
  EXPECT_NE(list.output.find("software keys: encrypted, secret in the file " + SecretFile(home_)),
            std::string::npos)
      << list.output;
  std::string key = ContainerFolder() + "/xchg.key";
  EXPECT_FALSE(FileHolds(key, cert.pkcs8));

  // The data home as an older version left it.
  WriteFile(key, std::string(cert.pkcs8.begin(), cert.pkcs8.end()));
  std::filesystem::remove(SecretFile(home_));
  EXPECT_EQ(SignThroughService(home_, Path("before.err")), "0");
  EXPECT_NE(ReadFile(Path("before.err")).find("1 plain software key(s) encrypted"),
            std::string::npos)
      << ReadFile(Path("before.err"));
  for (const std::string& f : Files()) EXPECT_FALSE(FileHolds(f, cert.pkcs8)) << f;
  CommandRun opened = RunCommand("openssl pkcs8 -inform DER -in " + ShellQuote(key) +
                                 " -passin file:" + ShellQuote(SecretFile(home_)));
  EXPECT_EQ(opened.output, cert.keyPem);
  EXPECT_EQ(SignThroughService(home_, Path("after.err")), "0");
  EXPECT_EQ(ReadFile(Path("after.err")).find("encrypted\n"), std::string::npos);
}

// A real Secret Service: a session bus and gnome-keyring-daemon with a login
// keyring unlocked from a test password, all in a temporary home, stopped
// after each test.
class SecretServiceTest : public CertCommandTest {
 protected:
  void SetUp() override {
    CertCommandTest::SetUp();
    std::string dir = home_.home() + "/../keyring";
    std::filesystem::create_directories(dir + "/run");
    std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
    // A session bus that starts no service on demand: a look-up made before
    // the daemon below owns its name must fail, not start a keyring daemon
    // of its own without the test password.
    wydtest::WriteFile(dir + "/bus.conf",
                       "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    CommandRun bus = RunCommand("dbus-daemon --config-file=" + ShellQuote(dir + "/bus.conf") +
                                " --fork --nopidfile --print-address=1 --print-pid=1 2>&1");
    ASSERT_EQ(bus.status, 0) << "dbus-daemon (Debian package dbus-daemon): " << bus.output;
    size_t line = bus.output.find('\n');
    address_ = bus.output.substr(0, line);
    busPid_ = std::stoi(bus.output.substr(line + 1));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);  // CapiHome restores it
    std::string env = "HOME=" + ShellQuote(dir) + " XDG_DATA_HOME=" + ShellQuote(dir + "/data") +
                      " XDG_RUNTIME_DIR=" + ShellQuote(dir + "/run");
    CommandRun keyring = RunCommand("printf test-password | " + env +
                                    " gnome-keyring-daemon --foreground --unlock "
                                    "--components=secrets >/dev/null 2>&1 & echo $!");
    keyringPid_ = std::stoi(keyring.output);
    for (int i = 0; i < 200 && !Answers(); ++i) ::usleep(50 * 1000);
    ASSERT_TRUE(Answers()) << "gnome-keyring-daemon (Debian package gnome-keyring) does not answer";
  }
  void TearDown() override {
    if (keyringPid_ > 0) ::kill(keyringPid_, SIGTERM);
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
  }

  // The service answers and its login collection, made from the test
  // password as the daemon starts, is there.
  static bool Answers() {
    return RunCommand("secret-tool search --all nothing here >/dev/null 2>&1").status == 0 &&
           RunCommand(
               "dbus-send --session --dest=org.freedesktop.secrets --print-reply "
               "/org/freedesktop/secrets/collection/login "
               "org.freedesktop.DBus.Properties.Get "
               "string:org.freedesktop.Secret.Collection string:Locked 2>&1 | "
               "grep -q 'boolean false'")
                   .status == 0;
  }
  std::string Lookup() const {
    return RunCommand("secret-tool lookup data-home " + ShellQuote(home_.home())).output;
  }

  std::string address_;
  int busPid_ = -1, keyringPid_ = -1;
};

TEST_F(SecretServiceTest, KeyringKeepsTheSecretAndKeysMoveBetweenPlaces) {
  TestCert cert = MakeCert(CertOptions{});
  CommandRun imported = Cert({"import", P12(cert, "rsa.p12"), "--password-file", Path("pw")});
  ASSERT_EQ(imported.status, 0) << imported.output;
  std::string key = ContainerFolder() + "/xchg.key";
  CommandRun item =
      RunCommand("secret-tool search --all data-home " + ShellQuote(home_.home()) + " 2>&1");
  EXPECT_NE(item.output.find("label = wyd_acx_svr_v3 key secret (" + home_.home() + ")"),
            std::string::npos)
      << item.output;
  EXPECT_FALSE(std::filesystem::exists(SecretFile(home_)));
  EXPECT_NE(Cert({"list"}).output.find("software keys: encrypted, secret in the desktop keyring"),
            std::string::npos);
  EXPECT_NE(RunCommand("openssl pkey -inform DER -noout -in " + ShellQuote(key)).status, 0);
  CommandRun opened =
      RunCommand("openssl pkcs8 -inform DER -in " + ShellQuote(key) + " -passin pass:" + Lookup());
  EXPECT_EQ(opened.output, cert.keyPem);
  for (const std::string& f : Files()) EXPECT_FALSE(FileHolds(f, cert.pkcs8)) << f;
  EXPECT_EQ(SignThroughService(home_, Path("keyring.err")), "0");

  // To the file and back: a new secret each time, the key re-encrypted.
  std::string keyringSecret = Lookup();
  CommandRun moved = Cert({"protect", "file"});
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_NE(moved.output.find("1 key(s) re-encrypted"), std::string::npos) << moved.output;
  EXPECT_EQ(Lookup(), "");
  EXPECT_NE(ReadFile(SecretFile(home_)), keyringSecret + "\n");
  opened = RunCommand("openssl pkcs8 -inform DER -in " + ShellQuote(key) +
                      " -passin file:" + ShellQuote(SecretFile(home_)));
  EXPECT_EQ(opened.output, cert.keyPem);
  EXPECT_EQ(SignThroughService(home_, Path("file.err")), "0");

  moved = Cert({"protect", "keyring"});
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_FALSE(std::filesystem::exists(SecretFile(home_)));
  EXPECT_EQ(Lookup().size(), 64u);
  EXPECT_EQ(SignThroughService(home_, Path("back.err")), "0");
}

// A locked collection: the headless service answers at once as for a key
// that cannot be opened, and the secret stays where it is.
TEST_F(SecretServiceTest, LockedKeyringIsAKeyThatCannotBeOpened) {
  TestCert cert = MakeCert(CertOptions{});
  ASSERT_EQ(Cert({"import", P12(cert, "rsa.p12"), "--password-file", Path("pw")}).status, 0);
  // The Secret Service's own Lock call (secret-tool lock crashes in Debian 12).
  ASSERT_EQ(RunCommand("dbus-send --session --dest=org.freedesktop.secrets --print-reply "
                       "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                       "array:objpath:/org/freedesktop/secrets/collection/login")
                .status,
            0);
  EXPECT_NE(Cert({"list"}).output.find("software keys: encrypted, keyring locked"),
            std::string::npos);
  std::string err = SignThroughService(home_, Path("locked.err"));
  EXPECT_EQ(err, "-2009") << ReadFile(Path("locked.err"));  // the key cannot be bound
  CommandRun refused = Cert({"protect", "file"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("locked"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace wydtest
