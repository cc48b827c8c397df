// wyd_acx_svr_v3: the local signing service and its commands.
#include <cstdio>
#include <cstring>

#include "wyd_acx_svr_v3/cert_command.h"
#include "wyd_acx_svr_v3/headless.h"
#include "wyd_acx_svr_v3/provider_command.h"
#include "wyd_acx_svr_v3/shell/autostart.h"
#include "wyd_acx_svr_v3/shell/shell_main.h"
#include "wyd_acx_svr_v3/status_command.h"
#include "wyd_acx_svr_v3/tls_command.h"
#include "wyd_acx_svr_v3/ui_script.h"
#include "xcore/memory.h"

namespace {

// Printed to stdout for --help and to stderr after an unknown command; the text ends with its own
// line end, so neither caller adds one. The command-line test looks for entries at two spaces of
// indentation right after a line end, so a changed layout can fail it.
constexpr char kUsage[] =
    "usage: wyd_acx_svr_v3 [COMMAND [ARGS...]]\n"
    "without a command: the desktop shell (tray icon, certificate and PIN dialogs)\n"
    "commands:\n"
    "  --headless                 serve on 127.0.0.1 without a desktop; every dialog is cancelled\n"
    "  provider add|remove|list   register PKCS#11 and SKF token modules\n"
    "  cert import|list|remove    fill the software certificate store from PKCS#12 files\n"
    "  tls setup|status|trust|remove  the HTTPS identity and the browsers' trust of it\n"
    "  autostart on|off           start the desktop shell when the user logs in, or not\n"
    "  status [--json]            the service, its tokens and certificates at a glance\n"
    "  --version                  the program's version\n"
    "  --help                     this text; COMMAND --help tells more\n"
    "environment:\n"
    "  WYD_ACX_HOME               the data home (default ~/.config/wyd_acx)\n"
    "  WYD_ACX_SYSCONF_DIR        the machine-wide folder (default /etc/wyd_acx)\n"
    "  WYD_ACX_PORTS              the two ports to try, \"A,B\" (default 8019,8020)\n";

constexpr char kHeadlessUsage[] =
    "usage: wyd_acx_svr_v3 --headless [--ui-script FILE]\n"
    "  serves until Ctrl+C or SIGTERM; dialogs are cancelled, pages not listed in\n"
    "  /etc/wyd_acx/allowed-origins or <data home>/allowed-origins are refused\n"
    "  --ui-script FILE           answer dialogs from FILE (for tests only)\n";

// One row of kCommands: main compares name with the first argument and returns what run returns as
// the exit status of the program.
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
  // Needs the file name as well: a lone --ui-script falls through to the unknown option message
  // and status 2.
  if (argc >= 2 && std::strcmp(argv[0], "--ui-script") == 0) {
    // Static, because wyd_acx_setUi is given its address: the script has to outlive this block and
    // stay valid while RunHeadless serves.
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

// --help, -h and --version have no row here, as main answers them itself before it searches the
// table.
const Command kCommands[] = {
    {"--headless", RunHeadlessCommand}, {"provider", RunProviderCommand},
    {"cert", RunCertCommand},           {"tls", RunTlsCommand},
    {"autostart", RunAutostartCommand}, {"status", RunStatusCommand},
};

// True when "--help" is one of the n arguments at args.
bool AsksHelp(int n, char** args) {
  for (int i = 0; i < n; ++i)
    if (std::strcmp(args[i], "--help") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so that the handler is in place for whatever the shell or a command allocates.
  xcore_mem_installNewHandler();
  // Also keeps the code below from reading argv[1] when there is none.
  if (argc < 2) return RunShell(argc, argv);
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("wyd_acx_svr_v3 %s\n", WYD_ACX_PROGRAM_VERSION);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // "COMMAND VERB --help" is the command's usage, whatever else is given.
    static char help[] = "--help";
    // Shaped like an argv, with a null at its end. For "tls setup --force --help" the three words
    // after tls are searched, and RunTlsCommand then gets --help as its single argument, without
    // the verb.
    static char* helpArgs[] = {help, nullptr};
    if (AsksHelp(argc - 2, argv + 2)) return c.run(1, helpArgs);
    // argc counts the program and the command name too: "cert list" has argc 3 and hands on 1
    // argument, "list".
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "unknown command \"%s\"\n%s", argv[1], kUsage);
  return 2;
}
