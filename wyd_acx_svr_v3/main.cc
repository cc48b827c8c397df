// wyd_acx_svr_v3: the local signing service and its commands.
#include <cstdio>
#include <cstring>

#include "wyd_acx_svr_v3/cert_command.h"
#include "wyd_acx_svr_v3/headless.h"
#include "wyd_acx_svr_v3/provider_command.h"
#include "wyd_acx_svr_v3/ui_script.h"
#include "xcore/memory.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // gets the arguments after the command name
};

// --headless [--ui-script FILE]: with FILE, the dialogs are answered from it
// (for tests of the program only).
int RunHeadlessCommand(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[0], "--ui-script") == 0) {
    static UiScript script(argv[1]);
    wyd_acx_setUi(&script);
    std::fprintf(stderr, "--ui-script: dialogs answered from %s (for tests only)\n", argv[1]);
    return RunHeadless(argc - 2, argv + 2);
  }
  return RunHeadless(argc, argv);
}

const Command kCommands[] = {
    {"--headless", RunHeadlessCommand},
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
