// Helper programs run from an argument vector, with input, output and a time limit.
#include "wyd_acx_svr_v3/tls/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChildProcessTest, RunsWithInputOutputAndStatus) {
  std::string output;
  // Arguments reach the program as they stand: no shell reads them.
  EXPECT_EQ(RunProgram({"echo", "$HOME", "a b", ";", "`id`"}, {}, 5000, &output), 0);
  EXPECT_EQ(output, "$HOME a b ; `id`\n");
  EXPECT_EQ(RunProgram({"cat"}, std::string("in\0put", 6), 5000, &output), 0);
  EXPECT_EQ(output, std::string("in\0put", 6));
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 5000, &output), 3);
  EXPECT_EQ(output, "out\nerr\n");
  // A child that never reads its input does not hold us.
  EXPECT_EQ(RunProgram({"true"}, std::string(1 << 20, 'x'), 5000, &output), 0);
}

TEST(ChildProcessTest, MissingSlowAndKilledProgramsGiveTheirCodes) {
  std::string output;
  EXPECT_EQ(RunProgram({"no-such-program-wyd"}, {}, 5000, &output), RUN_ERR_NOT_FOUND);
  EXPECT_EQ(RunProgram({"/no/such/program"}, {}, 5000, &output), RUN_ERR_NOT_FOUND);
  // The whole group goes at the limit, a grandchild holding the output too.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "sleep 60 & sleep 60"}, {}, 300, &output),
            RUN_ERR_TIMEOUT);
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "kill -9 $$"}, {}, 5000, &output), RUN_ERR_FAILED);
}

}  // namespace
