// The HTTPS endpoint of the built program against the clients that use it:
// openssl s_client checking the chain, and headless Chromium fetching from a
// page with the CA trusted (or not) in its NSS database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/service_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_client.h"

namespace {

using wydtest::FreePort;

using wydtest::CommandRun;
using wydtest::RunCommand;
using wydtest::ShellQuote;

const char kVersionBody[] = "{\"version\":\"3.0.23\",\"err\":\"0\"}";

// The program serving TLS on free ports with an identity made for the test;
// the CA is in ca.pem.
class TlsPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.File("home");
    std::filesystem::create_directories(home_);
    wydtest::WriteFile(dir_.File("ca.pem"), wydtest::WriteServerIdentity(home_));
    port_ = FreePort();
    std::string ports = "WYD_ACX_PORTS=" + std::to_string(port_) + "," + std::to_string(FreePort());
    program_ = std::make_unique<wydtest::ServiceProgram>(
        SVR_PROGRAM, home_, std::vector<std::string>{ports}, dir_.File("service.err"));
    // Up once it answers over TLS.
    ASSERT_NE(wydtest::TlsExchange(port_, wydtest::PostRequest("method=Xii_GetVersion&"))
                  .find(kVersionBody),
              std::string::npos)
        << wydtest::ReadFile(dir_.File("service.err"));
  }

  // openssl s_client with the given options, the version request on stdin.
  CommandRun SClient(const std::string& options) {
    return RunCommand(
        "printf 'POST / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: "
        "22\\r\\n\\r\\nmethod=Xii_GetVersion&' | timeout 20 openssl s_client "
        "-connect 127.0.0.1:" +
        std::to_string(port_) + " -ign_eof " + options);
  }

  wydtest::TempDir dir_;
  std::string home_;
  uint16_t port_ = 0;
  std::unique_ptr<wydtest::ServiceProgram> program_;
};

TEST_F(TlsPeerTest, OpensslClientVerifiesTheChain) {
  CommandRun run = SClient("-CAfile " + ShellQuote(dir_.File("ca.pem")) +
                           " -verify_return_error -verify_ip 127.0.0.1");
  EXPECT_EQ(run.status, 0) << run.output;
  size_t server = run.output.find(" 0 s:CN = localhost");
  size_t ca = run.output.find(" 1 s:CN = wyd_acx local CA test@localhost");
  EXPECT_NE(server, std::string::npos) << run.output;
  EXPECT_NE(ca, std::string::npos) << run.output;
  EXPECT_LT(server, ca);
  EXPECT_NE(run.output.find("Verify return code: 0 (ok)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(kVersionBody), std::string::npos) << run.output;
}

TEST_F(TlsPeerTest, OldProtocolIsRefusedAndTheNextRequestAnswered) {
  // The client's own security level would refuse TLS 1.1 before sending it.
  CommandRun old = SClient("-tls1_1 -cipher DEFAULT@SECLEVEL=0");
  EXPECT_NE(old.status, 0) << old.output;
  EXPECT_NE(old.output.find("alert protocol version"), std::string::npos) << old.output;
  EXPECT_EQ(old.output.find(kVersionBody), std::string::npos);
  CommandRun next = SClient("-CAfile " + ShellQuote(dir_.File("ca.pem")));
  EXPECT_NE(next.output.find(kVersionBody), std::string::npos) << next.output;
}

// Headless Chromium as a user would run it, in a HOME of its own: a local
// page posts to the service and writes the answer, or the failure, into
// itself.
class ChromiumTest : public TlsPeerTest {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    TlsPeerTest::SetUp();
    browserHome_ = dir_.File("browser-home");
    std::filesystem::create_directories(browserHome_ + "/.pki/nssdb");
    CommandRun made =
        RunCommand("certutil -d " + ShellQuote("sql:" + browserHome_ + "/.pki/nssdb") +
                   " -N --empty-password");
    ASSERT_EQ(made.status, 0) << made.output;
    wydtest::WriteFile(
        dir_.File("page.html"),
        "<!doctype html><html><body><pre id=\"out\">pending</pre><script>\n"
        "fetch('https://127.0.0.1:" +
            std::to_string(port_) +
            "/', {method: 'POST', headers: {'Content-Type': "
            "'application/x-www-form-urlencoded'}, body: 'method=Xii_GetVersion&'})\n"
            "  .then(r => r.text())\n"
            "  .then(t => { document.getElementById('out').textContent = 'answer:' + t; })\n"
            "  .catch(e => { document.getElementById('out').textContent = 'fetch failed: ' + e; "
            "});\n"
            "</script></body></html>\n");
  }
  void TrustCa() {
    CommandRun added =
        RunCommand("certutil -d " + ShellQuote("sql:" + browserHome_ + "/.pki/nssdb") +
                   " -A -n 'wyd_acx local CA test' -t C,, -i " + ShellQuote(dir_.File("ca.pem")));
    ASSERT_EQ(added.status, 0) << added.output;
  }
  // The page's DOM once the fetch settled; stdout only.
  std::string Browse() {
    CommandRun run = RunCommand(
        "HOME=" + ShellQuote(browserHome_) +
        " timeout 120 /usr/bin/chromium --no-sandbox --headless --disable-gpu --disable-quic "
        "--no-first-run --disable-background-networking --disable-component-update "
        "--disable-sync --user-data-dir=" +
        ShellQuote(dir_.File("profile")) + " --virtual-time-budget=10000 --dump-dom " +
        ShellQuote("file://" + dir_.File("page.html")) + " 2>" +
        ShellQuote(dir_.File("chromium.err")));
    EXPECT_EQ(run.status, 0) << wydtest::ReadFile(dir_.File("chromium.err"));
    return run.output;
  }

  std::string browserHome_;
};

TEST_F(ChromiumTest, FetchesOverHttpsWhenTheCaIsTrusted) {
  TrustCa();
  std::string dom = Browse();
  EXPECT_NE(dom.find(std::string("id=\"out\">answer:") + kVersionBody), std::string::npos) << dom;
}

TEST_F(ChromiumTest, FetchFailsWithAnEmptyNssDatabase) {
  std::string dom = Browse();
  EXPECT_NE(dom.find("id=\"out\">fetch failed: TypeError"), std::string::npos) << dom;
  // The refused handshake does not hold the service.
  EXPECT_NE(wydtest::TlsExchange(port_, wydtest::PostRequest("method=Xii_GetVersion&"))
                .find(kVersionBody),
            std::string::npos);
}

}  // namespace
