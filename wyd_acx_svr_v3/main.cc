// wyd_acx_svr_v3: the local signing service and its commands.
#include <cstdio>
#include <cstring>

#include "wyd_acx_svr_v3/cert_command.h"
#include "wyd_acx_svr_v3/headless.h"
#include "wyd_acx_svr_v3/provider_command.h"
#include "xcore/memory.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // gets the arguments after the command name
};

const Command kCommands[] = {
    {"--headless", RunHeadless},
    {"provider", RunProviderCommand},
    {"cert", RunCertCommand},
};

int Usage() {
  std::fprintf(stderr, "usage: wyd_acx_svr_v3 COMMAND [ARGS...]\ncommands:");
  for (const Command& c : kCommands) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  xcore_mem_installNewHandler();
  if (argc < 2) return Usage();
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  return Usage();
}
