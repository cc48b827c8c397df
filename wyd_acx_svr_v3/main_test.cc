// The program's command line, run as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_command.h"

namespace {

using wydtest::RunCommand;
using wydtest::ShellQuote;

// The program's path is quoted but args is not, so "provider --help" reaches the program as two
// arguments.
std::string Program(const std::string& args) {
  return ShellQuote(SVR_PROGRAM) + " " + args;
}

TEST(CommandLineTest, HelpListsEveryCommandOneALine) {
  wydtest::CommandRun run = RunCommand(Program("--help"));
  EXPECT_EQ(run.status, 0);
  for (const char* line : {"\n  --headless ", "\n  provider add|remove|list ",
                           "\n  cert import|list|remove ", "\n  tls setup|status|trust|remove ",
                           "\n  status [--json] ", "\n  --version ", "\n  WYD_ACX_PORTS "}) {
    // Each pattern starts with a line end and two spaces and ends with a space, so an entry must
    // open its own line and a longer name would not match.
    EXPECT_NE(run.output.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(run.output.back(), '\n');
  // No command starts the desktop shell; without a display it names --headless.
  wydtest::CommandRun shell =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + Program(""));
  // The display variables were taken out for this run, so that the shell fails in the same way on
  // a desktop and on a machine without one.
  EXPECT_EQ(shell.status, 1);
  EXPECT_NE(shell.output.find("--headless"), std::string::npos) << shell.output;
}

// Checks the exit status, 0 for help and 2 for a mistake, and one telling part of the output. The
// program reports mistakes on stderr, so this relies on RunCommand catching that stream too.
TEST(CommandLineTest, EachCommandHasHelpAndMistakesSayWhat) {
  struct Case {
    const char* args;
    int status;
    // A piece the output must contain, not all of it.
    const char* says;
  } cases[] = {
      {"--headless --help", 0, "usage: wyd_acx_svr_v3 --headless"},
      {"provider --help", 0, "usage: wyd_acx_svr_v3 provider add"},
      {"cert --help", 0, "usage: wyd_acx_svr_v3 cert import"},
      {"tls --help", 0, "usage: wyd_acx_svr_v3 tls setup [--force]"},
      {"cert import --help", 0, "usage: wyd_acx_svr_v3 cert import"},
      {"tls setup --force --help", 0, "usage: wyd_acx_svr_v3 tls setup [--force]"},
      {"provider add --skf --help", 0, "usage: wyd_acx_svr_v3 provider add"},
      {"autostart on --help", 0, "usage: wyd_acx_svr_v3 autostart on|off"},
      {"--headless --ui-script x --help", 0, "usage: wyd_acx_svr_v3 --headless"},
      {"--version", 0, "wyd_acx_svr_v3 " WYD_ACX_PROGRAM_VERSION "\n"},
      {"--frobnicate", 2, "unknown command \"--frobnicate\""},
      {"--headless --port 1", 2, "--headless: unknown option \"--port\""},
      {"provider frob", 2, "provider: unknown command \"frob\""},
      {"cert frob", 2, "cert: unknown command \"frob\""},
      {"tls frob", 2, "tls: unknown command \"frob\""},
      {"tls setup --soon", 2, "usage: wyd_acx_svr_v3 tls setup"},
  };
  for (const Case& c : cases) {
    wydtest::CommandRun run = RunCommand(Program(c.args));
    // One loop runs all cases, so the arguments go into the message to tell which of them failed.
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << ": " << run.output;
  }
}

}  // namespace
