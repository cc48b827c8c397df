/*
 * Turns login start of the desktop shell on or off by writing or deleting one Desktop Entry file.
 * RunAutostartCommand checks the argument, asks AutostartPath where the file belongs and, for
 * "on", resolves the running executable and saves the text that AutostartEntry builds around the
 * path escaped by DesktopExecValue. "off" needs only the file's location.
 */
#include "wyd_acx_svr_v3/commands/autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "xcore/file.h"

namespace {

constexpr char kUsage[] =
    "usage: wyd_acx_svr_v3 autostart on|off\n"
    "  on    start the desktop shell when the user logs in\n"
    "        ($XDG_CONFIG_HOME/autostart/wyd_acx_svr_v3.desktop runs this program)\n"
    "  off   remove that entry\n";

}  // namespace

std::string DesktopExecValue(const std::string& path) {
  // Inside double quotes ", `, $ and \ take a backslash; then the value's own
  // escapes double every backslash; % is doubled for the field codes.
  std::string quoted;
  // The order of the two passes matters: a $ in the path becomes \$ here and \\$ after the second
  // loop, so a reader that undoes the string escapes first still finds the quoting backslash.
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string value = "\"";
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value + "\"";
}

std::string AutostartEntry(const std::string& path) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=wyd_acx_svr_v3\n"
         "Comment=Local signing service\n"
         "Exec=" +
         DesktopExecValue(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartPath() {
  std::string config;
  // A relative or empty XDG_CONFIG_HOME is passed over as if unset, and HOME is tried instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    config = std::string(home) + "/.config";
  } else {
    return "";
  }
  return config + "/autostart/wyd_acx_svr_v3.desktop";
}

int RunAutostartCommand(int argc, char** argv) {
  if (argc == 1 && std::strcmp(argv[0], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  bool on = argc == 1 && std::strcmp(argv[0], "on") == 0;
  bool off = argc == 1 && std::strcmp(argv[0], "off") == 0;
  if (!on && !off) {
    std::fprintf(stderr, "autostart: say on or off\n%s", kUsage);
    return 2;
  }
  std::string entryPath = AutostartPath();
  if (entryPath.empty()) {
    std::fprintf(stderr, "autostart: neither XDG_CONFIG_HOME nor HOME is set\n");
    return 1;
  }
  std::error_code ec;
  if (off) {
    // remove returns false without an error when the entry does not exist, so a repeated "off"
    // still succeeds; only a real error fails.
    if (!std::filesystem::remove(entryPath, ec) && ec) {
      std::fprintf(stderr, "autostart: cannot remove %s: %s\n", entryPath.c_str(),
                   ec.message().c_str());
      return 1;
    }
    std::printf("autostart off: %s removed\n", entryPath.c_str());
    return 0;
  }
  // The link names the running binary by its absolute path, whatever argv[0] or the working
  // directory was at the start.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "autostart: cannot find this program: %s\n", ec.message().c_str());
    return 1;
  }
  std::filesystem::create_directories(std::filesystem::path(entryPath).parent_path(), ec);
  std::string entry = AutostartEntry(self.string());
  // The error of create_directories is tested first, so no write is tried when the folder could
  // not be made.
  if (ec || xcore_file_save(entryPath.c_str(), reinterpret_cast<const uint8_t*>(entry.data()),
                            entry.size(), 0644) != 0) {
    std::fprintf(stderr, "autostart: cannot write %s\n", entryPath.c_str());
    return 1;
  }
  std::printf("autostart on: %s starts %s\n", entryPath.c_str(), self.c_str());
  return 0;
}
