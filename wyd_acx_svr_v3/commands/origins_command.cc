/*
 * Prints, file by file, what each origin line is reduced to, so a user can see which pages it
 * matches. RunOriginsCommand checks the arguments, then takes the paths from wyd_acx_originFiles
 * and parses each with wyd_acx_allowedOriginLines.
 */
#include "wyd_acx_svr_v3/commands/origins_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wyd_acx/src/consent.h"

namespace {

// The usage text: on stdout for --help (exit 0), on stderr after a mistake (exit 2).
int Usage(bool asked = false) {
  std::fputs(
      "usage: wyd_acx_svr_v3 origins list\n"
      "  the lines of /etc/wyd_acx/allowed-origins and <data home>/allowed-origins as the\n"
      "  service uses them: the origin each stands for (scheme and host in lower case, no\n"
      "  path, no default port)\n",
      asked ? stdout : stderr);
  return asked ? 0 : 2;
}

}  // namespace

int RunOriginsCommand(int argc, char** argv) {
  if (argc == 1 && std::strcmp(argv[0], "--help") == 0) return Usage(true);
  if (argc != 1 || std::strcmp(argv[0], "list") != 0) return Usage();
  bool any = false;
  for (const std::string& path : wyd_acx_originFiles()) {
    std::optional<std::vector<WydOriginLine>> lines = wyd_acx_allowedOriginLines(path);
    // A path without a result gets no heading and leaves any false; an empty list still prints its
    // heading.
    if (!lines) continue;
    any = true;
    std::printf("%s:\n", path.c_str());
    for (const WydOriginLine& line : *lines) {
      // The empty origin is tested first, because it would also differ from its line and be shown
      // as "written as".
      if (line.origin.empty())
        std::printf("%s\tnot an origin: matches no page\n", line.line.c_str());
      else if (line.origin != line.line)
        std::printf("%s\twritten as %s\n", line.origin.c_str(), line.line.c_str());
      else
        std::printf("%s\n", line.origin.c_str());
    }
  }
  if (!any) std::printf("no allowed-origins file: every page is asked\n");
  return 0;
}
