#include "wyd_acx/src/consent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/registry_fixture.h"
#include "tests/support/temp_dir.h"
#include "wyd_acx/src/ui.h"

namespace {

class OriginsTest : public testing::Test {
 protected:
  std::string File() const { return home_.home() + "/allowed-origins"; }

  wydtest::RegistryFixture home_;
};

TEST_F(OriginsTest, ListedLinesOnly) {
  wydtest::WriteFile(File(),
                     "# pages that sign silently\r\n  https://a.example \n\nhttp://b.example");
  EXPECT_TRUE(wyd_acx_originAllowed("https://a.example"));
  EXPECT_TRUE(wyd_acx_originAllowed("http://b.example"));
  EXPECT_FALSE(wyd_acx_originAllowed("https://c.example"));
  EXPECT_FALSE(wyd_acx_originAllowed("# pages that sign silently"));
  EXPECT_FALSE(wyd_acx_originAllowed(""));
  wydtest::WriteFile(File(), "");
  EXPECT_FALSE(wyd_acx_originAllowed("https://a.example"));
}

// The machine-wide list counts beside the user's own, each with its own lines;
// either may be missing.
TEST_F(OriginsTest, MachineListThenTheUsers) {
  const std::string machine = home_.sysconfDir() + "/allowed-origins";
  struct Case {
    const char* machine;  // null: no file
    const char* user;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"# the organisation's sites\nhttps://org.example\n", nullptr, "https://org.example", true},
      {"https://org.example\n", "https://me.example\n", "https://me.example", true},
      {"https://org.example\n", "https://me.example\n", "https://org.example", true},
      {"https://org.example\n", "https://me.example\n", "https://other.example", false},
      {nullptr, "https://me.example\n", "https://org.example", false},
      {"", "", "https://org.example", false},
  };
  for (const Case& c : cases) {
    std::remove(machine.c_str());
    std::remove(File().c_str());
    if (c.machine != nullptr) wydtest::WriteFile(machine, c.machine);
    if (c.user != nullptr) wydtest::WriteFile(File(), c.user);
    EXPECT_EQ(wyd_acx_originAllowed(c.origin), c.allowed)
        << (c.machine ? c.machine : "-") << " | " << (c.user ? c.user : "-") << " | " << c.origin;
  }
}

// The list is read once per version of the file. An edit that keeps the
// file's size and modification time, a second after the last one, is still
// seen: its change time moves.
TEST_F(OriginsTest, AnEditIsSeenAtTheNextRequest) {
  wydtest::WriteFile(File(), "https://a.example\n");
  EXPECT_TRUE(wyd_acx_originAllowed("https://a.example"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(wyd_acx_originAllowed("https://a.example"));

  struct stat before {};
  ASSERT_EQ(stat(File().c_str(), &before), 0);
  wydtest::WriteFile(File(), "https://b.example\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, File().c_str(), times, 0), 0);
  EXPECT_FALSE(wyd_acx_originAllowed("https://a.example"));
  EXPECT_TRUE(wyd_acx_originAllowed("https://b.example"));

  std::remove(File().c_str());
  EXPECT_FALSE(wyd_acx_originAllowed("https://b.example"));
}

// Answers every question with answer and keeps the texts asked.
class AnsweringUi : public HeadlessUi {
 public:
  bool Confirm(const std::string&, const std::string&, const std::string& text) override {
    asked.push_back(text);
    return answer;
  }
  bool answer = false;
  std::vector<std::string> asked;
};

// A yes to sign holds for that certificate: another with the same subject
// DN is asked again.
TEST(ConsentTest, SigningIsKeyedByTheCertificateNotItsName) {
  wydtest::RegistryFixture home;
  AnsweringUi ui;
  wyd_acx_setUi(&ui);
  wyd_acx_setRequestOrigin("https://a.example");
  const std::string subject = "C=CN, CN=Same Name";
  const uint8_t first[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  const uint8_t second[] = {0x30, 0x03, 0x02, 0x01, 0x02};
  ui.answer = true;
  EXPECT_TRUE(wyd_acx_consentToSign(subject, first, sizeof first));
  EXPECT_TRUE(wyd_acx_consentToSign(subject, first, sizeof first));  // remembered
  ui.answer = false;
  EXPECT_FALSE(wyd_acx_consentToSign(subject, second, sizeof second));
  EXPECT_FALSE(wyd_acx_consentToSign(subject, nullptr, 0));  // nothing to sign with: no dialog
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_NE(ui.asked[1].find(subject), std::string::npos);
  wyd_acx_forgetConsents();
  wyd_acx_setRequestOrigin("");
  wyd_acx_setUi(nullptr);
}

// Without a desktop a page not listed is refused, and the log says why.
TEST_F(OriginsTest, HeadlessRefusalIsLoggedWithTheOrigin) {
  const uint8_t kDer[] = {0x30, 0x03, 0x02, 0x01, 0x01};  // the certificate's bytes
  wydtest::WriteFile(File(), "https://a.example\n");
  wydtest::EngineLog log;
  wyd_acx_setRequestOrigin("https://a.example");
  EXPECT_TRUE(wyd_acx_consentToSign("CN=Signer", kDer, sizeof kDer));
  EXPECT_EQ(log.Text(), "");
  wyd_acx_setRequestOrigin("https://b.example");
  EXPECT_FALSE(wyd_acx_consentToSign("CN=Signer", kDer, sizeof kDer));
  wyd_acx_setRequestOrigin("");
  EXPECT_TRUE(log.Contains("refused without a desktop to ask")) << log.Text();
  EXPECT_TRUE(log.Contains("CN=Signer")) << log.Text();
  EXPECT_TRUE(log.Contains("origin https://b.example is not listed in allowed-origins"))
      << log.Text();
}

}  // namespace
