// wyd_acx_svr_v3 status, run through the built program beside a real service.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/tls_client.h"
#include "tests/support/user_home.h"
#include "wyd_acx_svr_v3/tls/chain_text.h"
#include "xopl/owners.h"

namespace {

using wydtest::CommandRun;
using wydtest::KeyKind;
using wydtest::RunCommand;
using wydtest::ShellQuote;

// The CA of a PEM text as DER.
CertDer PemToDer(const std::string& pem) {
  // The BIO reads the string's bytes in place, so pem has to outlive it; only the first
  // certificate in the text is taken.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // With no output buffer i2d_X509 only returns the encoded length, which sizes the vector for the
  // second call.
  int length = i2d_X509(cert.get(), nullptr);
  CertDer der(static_cast<size_t>(length));
  // i2d_X509 moves the pointer it is given past the bytes it writes, so it gets this copy.
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  return der;
}

// Gives each test its own ports and a home with one certificate in the software store and one on
// an SKF device behind a PIN. The ports go into this process's environment for the status command
// to pick up, while the service gets the same setting as a NAME=value entry.
class StatusCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    ports_ = wydtest::FreePortsVariable();
    // For a ports_ of "NAME=5001,5002" the value is "5001,5002" and first_ becomes "5001"; without
    // a comma first_ is the whole value.
    std::string value = ports_.substr(ports_.find('=') + 1);
    ::setenv("WYD_ACX_PORTS", value.c_str(), 1);
    first_ = value.substr(0, value.find(','));
    home_.AddStoreCert(wydtest::SigningCert(KeyKind::kRsa2048, "Alice"), "alice");
    home_.RegisterSkf();
    home_.AddSkfCert(wydtest::SigningCert(KeyKind::kSm2, "Bob"), "bob", kPin);
  }
  // The variable belongs to the whole process and would otherwise carry over into the next test.
  void TearDown() override { ::unsetenv("WYD_ACX_PORTS"); }

  // Only the program path is quoted; args goes into the command line as written, so several
  // options can be passed in one string.
  CommandRun Status(const std::string& args = "") {
    return RunCommand(ShellQuote(SVR_PROGRAM) + " status " + args);
  }

  // Unlocks the SKF certificate in SetUp and is then searched for in the output, where it must not
  // appear.
  static constexpr char kPin[] = "314159";
  // Constructed before home_ and destroyed after it.
  wydtest::UserHome user_;
  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  wydtest::TempDir dir_;
  std::string ports_, first_;
};

// The cases run one after another on the same home, so each has to undo what it adds before the
// next one starts.
TEST_F(StatusCommandTest, TellsTheServiceProvidersAndStoresWithoutSecrets) {
  struct Case {
    const char* name;
    bool serve;
    bool https;
    bool missingModule;
    // The exit status is 0 only when the service answers and the modules load: a missing module
    // gives 1 even though HTTP is answered.
    int status;
    // Each text must occur somewhere in the output; their order is not checked.
    std::vector<std::string> says;
    const char* answer;  // of the first port in --json
  } cases[] = {
      {"nothing running", false, false, false, 1, {": nothing listens\n"}, "none"},
      {"HTTP",
       true,
       false,
       false,
       0,
       {": the service answers over HTTP (protocol 3.0.23)\n",
        "  SKF SoftSKF: " + home_.skfLibrary() + " (loads), 1 certificate on dev0\n",
        "software store: 1 certificate\n  C=CN, O=Test Org, CN=Alice (RSA), issued by C=CN, O=Test "
        "Org, CN=Alice, valid until 20"},
       "http"},
      {"HTTPS",
       true,
       true,
       false,
       0,
       {": the service answers over HTTPS (protocol 3.0.23); certificate issued by the local CA"},
       "https"},
      {"a module is missing",
       true,
       false,
       true,
       1,
       {"  SKF Gone: /nonexistent/libgone.so (missing: no such file)\n",
        ": the service answers over HTTP"},
       "http"},
  };
  wydtest::WriteFile(home_.sysconfDir() + "/allowed-origins", "https://org.example\n");
  // The comment line must not be counted: both lists are expected to report 1 origin.
  wydtest::WriteFile(home_.home() + "/allowed-origins", "# mine\nhttps://me.example\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty without HTTPS, and the search for it is then skipped, because find on an empty
    // string matches at 0.
    std::string password;
    // The identity and its chain file must be in place before the service starts, as they make it
    // answer over HTTPS.
    if (c.https) {
      wydtest::ServerIdentityOptions options;
      password = options.password;
      std::string ca = wydtest::WriteServerIdentity(home_.home(), options);
      wydtest::WriteFile(home_.home() + "/" + TLS_CHAIN_FILE, MakeChainText({PemToDer(ca)}));
    }
    // Registers a provider whose library path does not exist, so it is listed but cannot load.
    if (c.missingModule) {
      home_.User("gone.reg",
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\XORV_II\\Cryptography\\SKF\\Provider\\Gone]\r\n"
                 "\"SKFImagePath\"=\"/nonexistent/libgone.so\"\r\n");
    }
    // Lives until the end of the loop body, so the text and JSON runs both meet the same service.
    std::unique_ptr<wydtest::ServiceProgram> service;
    if (c.serve) {
      service = std::make_unique<wydtest::ServiceProgram>(
          SVR_PROGRAM, home_.home(), std::vector<std::string>{ports_}, dir_.File("service.err"));
      // Port 0 means the service did not come up; the test then stops and prints what is in
      // service.err.
      ASSERT_NE(service->Port(), 0) << wydtest::ReadFile(dir_.File("service.err"));
    }

    CommandRun text = Status();
    EXPECT_EQ(text.status, c.status) << text.output;
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the version line.
    EXPECT_EQ(text.output.rfind("wyd_acx_svr_v3 " WYD_ACX_PROGRAM_VERSION "\n", 0), 0u)
        << text.output;
    for (const std::string& line : c.says)
      EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
    EXPECT_NE(text.output.find("/allowed-origins: 1 origin\n    https://org.example\n"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("/allowed-origins: 1 origin\n    https://me.example\n"),
              std::string::npos)
        << text.output;
    // No Secret Service answers here: the key secret is the data home's file.
    EXPECT_NE(text.output.find("\nsoftware keys: encrypted, secret in the file "),
              std::string::npos)
        << text.output;
    EXPECT_EQ(text.output.find(kPin), std::string::npos);
    if (!password.empty()) {
      EXPECT_EQ(text.output.find(password), std::string::npos);
    }

    CommandRun json = Status("--json");
    EXPECT_EQ(json.status, c.status);
    // With exceptions turned off, bad JSON yields a discarded value, which the next line must rule
    // out before any field is read.
    nlohmann::json parsed = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json.output;
    EXPECT_EQ(parsed["version"], WYD_ACX_PROGRAM_VERSION);
    EXPECT_EQ(parsed["ports"][0]["port"], std::stoi(first_));
    EXPECT_EQ(parsed["ports"][0]["answer"], c.answer) << json.output;
    EXPECT_EQ(parsed["answers"], c.serve);
    EXPECT_EQ(parsed["softwareKeys"].get<std::string>().rfind("encrypted, secret in the file ", 0),
              0u)
        << json.output;
    // One provider that does not load turns this false: SoftSKF true and Gone false give false.
    bool allLoad = true;
    for (const auto& p : parsed["providers"]) allLoad = allLoad && p["loads"] == true;
    EXPECT_EQ(allLoad, !c.missingModule) << json.output;
    // Only Alice is counted here; Bob's certificate is on the SKF device.
    EXPECT_EQ(parsed["store"].size(), 1u) << json.output;
    EXPECT_EQ(json.output.find(kPin), std::string::npos);

    if (c.missingModule) std::remove((home_.userDir() + "/gone.reg").c_str());
    // The next case expects plain HTTP, so the server identity must be gone by then.
    if (c.https) std::filesystem::remove_all(home_.home() + "/tls");
  }
}

// No service runs here, so a real status check would exit with 1; the 0 and 2 show that the
// options were handled instead.
TEST_F(StatusCommandTest, Usage) {
  EXPECT_EQ(Status("--help").status, 0);
  CommandRun wrong = Status("--yaml");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("usage: wyd_acx_svr_v3 status [--json]"), std::string::npos);
}

}  // namespace
