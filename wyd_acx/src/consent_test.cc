#include "wyd_acx/src/consent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// Without a desktop a page not listed is refused, and the log says why.
TEST_F(OriginsTest, HeadlessRefusalIsLoggedWithTheOrigin) {
  wydtest::WriteFile(File(), "https://a.example\n");
  wydtest::EngineLog log;
  wyd_acx_setRequestOrigin("https://a.example");
  EXPECT_TRUE(wyd_acx_consentToSign("CN=Signer"));
  EXPECT_EQ(log.Text(), "");
  wyd_acx_setRequestOrigin("https://b.example");
  EXPECT_FALSE(wyd_acx_consentToSign("CN=Signer"));
  wyd_acx_setRequestOrigin("");
  EXPECT_TRUE(log.Contains("refused without a desktop to ask")) << log.Text();
  EXPECT_TRUE(log.Contains("CN=Signer")) << log.Text();
  EXPECT_TRUE(
      log.Contains("origin https://b.example is not listed in the data home's "
                   "allowed-origins"))
      << log.Text();
}

}  // namespace
