// wyd_acx_svr_v3: the local signing service and its commands.
#include <cstdio>
#include <cstring>

#include "wyd_acx_svr_v3/cert_command.h"
#include "wyd_acx_svr_v3/headless.h"
#include "wyd_acx_svr_v3/origins_command.h"
#include "wyd_acx_svr_v3/provider_command.h"
#include "wyd_acx_svr_v3/shell/autostart.h"
#include "wyd_acx_svr_v3/shell/shell_main.h"
#include "wyd_acx_svr_v3/tls_command.h"
#include "wyd_acx_svr_v3/ui_script.h"
#include "xcore/memory.h"

namespace {

constexpr char kUsage[] =
    "usage: wyd_acx_svr_v3 [COMMAND [ARGS...]]\n"
    "without a command: the desktop shell (tray icon, certificate and PIN dialogs)\n"
    "commands:\n"
    "  --headless                 serve on 127.0.0.1 without a desktop; every dialog is cancelled\n"
    "  provider add|remove|list   register PKCS#11 and SKF token modules\n"
    "  cert import|list|remove    fill the software certificate store from PKCS#12 files\n"
    "  tls setup|status|trust|remove  the HTTPS identity and the browsers' trust of it\n"
    "  autostart on|off           start the desktop shell when the user logs in, or not\n"
    "  origins list               the pages trusted without asking, as the service reads them\n"
    "  --help                     this text; COMMAND --help tells more\n"
    "environment:\n"
    "  WYD_ACX_HOME               the data home (default ~/.config/wyd_acx)\n"
    "  WYD_ACX_SYSCONF_DIR        the machine-wide folder (default /etc/wyd_acx)\n"
    "  WYD_ACX_PORTS              the two ports to try, \"A,B\" (default 8019,8020)\n";

constexpr char kHeadlessUsage[] =
    "usage: wyd_acx_svr_v3 --headless [--ui-script FILE]\n"
    "  serves until Ctrl+C or SIGTERM; dialogs are cancelled, pages not listed in\n"
    "  <data home>/allowed-origins are refused\n"
    "  --ui-script FILE           answer dialogs from FILE (for tests only)\n";

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);  // gets the arguments after the command name
};

// --headless [--ui-script FILE]: with FILE, the dialogs are answered from it
// (for tests of the program only).
int RunHeadlessCommand(int argc, char** argv) {
  if (argc >= 1 && std::strcmp(argv[0], "--help") == 0) {
    std::fputs(kHeadlessUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[0], "--ui-script") == 0) {
    static UiScript script(argv[1]);
    wyd_acx_setUi(&script);
    std::fprintf(stderr, "--ui-script: dialogs answered from %s (for tests only)\n", argv[1]);
    return RunHeadless(argc - 2, argv + 2);
  }
  if (argc >= 1) {
    std::fprintf(stderr, "--headless: unknown option \"%s\"\n%s", argv[0], kHeadlessUsage);
    return 2;
  }
  return RunHeadless(argc, argv);
}

const Command kCommands[] = {
    {"--headless", RunHeadlessCommand}, {"provider", RunProviderCommand},
    {"cert", RunCertCommand},           {"tls", RunTlsCommand},
    {"autostart", RunAutostartCommand}, {"origins", RunOriginsCommand},
};

}  // namespace

int main(int argc, char** argv) {
  xcore_mem_installNewHandler();
  if (argc < 2) return RunShell(argc, argv);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "unknown command \"%s\"\n%s", argv[1], kUsage);
  return 2;
}
