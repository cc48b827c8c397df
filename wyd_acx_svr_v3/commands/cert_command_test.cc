// cert import/list/remove, run through the built program.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capi_fixture.h"
#include "tests/support/run_command.h"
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

}  // namespace
}  // namespace wydtest
