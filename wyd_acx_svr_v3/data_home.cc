/*
 * Picks the per-user folder from the environment, treating an empty variable as unset, and creates
 * it when needed. Each call reads the environment again.
 */
#include "wyd_acx_svr_v3/data_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string Configured() {
  const char* home = std::getenv("WYD_ACX_HOME");
  if (home != nullptr && *home != '\0') return home;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/wyd_acx";
  const char* user = std::getenv("HOME");
  if (user == nullptr || *user == '\0') return {};
  return std::string(user) + "/.config/wyd_acx";
}

}  // namespace

std::string ServiceDataHome() {
  std::string path = Configured();
  if (path.empty()) return {};
  std::error_code ec;
  // An existing folder keeps its mode; only one made here is set to 0700.
  if (std::filesystem::is_directory(path, ec)) return path;
  std::filesystem::create_directories(path, ec);
  if (ec) return {};
  ::chmod(path.c_str(), 0700);
  return path;
}
