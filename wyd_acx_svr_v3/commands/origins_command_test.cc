/*
 * Checks that the listing and the decision agree on the same files. The test fills a user's and a
 * machine-wide origins file, asks wyd_acx_originAllowed in its own process, and then compares the
 * output of the built program's `origins list` with the exact text expected.
 */
#include "wyd_acx_svr_v3/commands/origins_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/registry_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "wyd_acx/src/consent.h"

namespace {

using wydtest::RunCommand;
using wydtest::ShellQuote;

// Lines a browser's Origin could never equal are used in the origin form, and
// `origins list` shows each line as used.
TEST(OriginsCommandTest, LinesAreUsedInTheOriginFormAndListedSo) {
  wydtest::RegistryFixture home;  // WYD_ACX_HOME, also for the program run
  std::filesystem::create_directories(home.home());
  const std::string list = ShellQuote(SVR_PROGRAM) + " origins list";
  EXPECT_EQ(RunCommand(list).output, "no allowed-origins file: every page is asked\n");
  // The lines cover letter case with a trailing slash, a default port with a path, a port that has
  // to stay, the default port of http, and a bare host without a scheme.
  wydtest::WriteFile(home.home() + "/allowed-origins",
                     "# trusted\n"
                     "HTTPS://Intranet.Example/\n"
                     "https://a.example:443/sign/page.html\n"
                     "http://b.example:8080\n"
                     "http://c.example:80\n"
                     "localhost\n");
  std::filesystem::create_directories(home.sysconfDir());
  wydtest::WriteFile(home.sysconfDir() + "/allowed-origins", "HTTPS://Org.Example\n");
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"https://intranet.example", true}, {"https://org.example", true},
      {"https://a.example", true},        {"http://b.example:8080", true},
      {"http://c.example", true},         {"HTTPS://Intranet.Example/", false},
      {"https://a.example:443", false},   {"localhost", false},
      {"http://localhost", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wyd_acx_originAllowed(c.origin), c.allowed) << c.origin;
  wydtest::CommandRun run = RunCommand(list);
  EXPECT_EQ(run.status, 0);
  // The machine-wide file first, then the user's, each under its path.
  EXPECT_EQ(run.output, home.sysconfDir() + "/allowed-origins:\n" +
                            "https://org.example\twritten as HTTPS://Org.Example\n" + home.home() +
                            "/allowed-origins:\n"
                            "https://intranet.example\twritten as HTTPS://Intranet.Example/\n"
                            "https://a.example\twritten as https://a.example:443/sign/page.html\n"
                            "http://b.example:8080\n"
                            "http://c.example\twritten as http://c.example:80\n"
                            "localhost\tnot an origin: matches no page\n");
  // The extra words make argc 2, which RunOriginsCommand answers with the usage text and exit code
  // 2.
  EXPECT_EQ(RunCommand(ShellQuote(SVR_PROGRAM) + " origins add x").status, 2);
}

}  // namespace
