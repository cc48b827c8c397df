/*
 * Picks the user's data home and the machine-wide folder from the environment, and makes the data
 * home on request. Both xplat_dataHome and xplat_dataHomePath go through DataHomePath, so they
 * agree on the path, but only the former touches the disk. Nothing is cached: a changed variable
 * shows at the next call.
 */
#include "xplat/datahome.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "xcore/codes.h"
#include "xcore/lasterror.h"
#include "xcore/log.h"
#include "xplat/watched_stat.h"

namespace {

// An unset variable and an empty one both give "", so an empty WYD_ACX_HOME falls through to the
// next choice.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string DataHomePath() {
  std::string home = Env("WYD_ACX_HOME");
  if (!home.empty()) return home;
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) {
    std::string user = xplat_userHome();
    if (user.empty()) return "";
    config = user + "/.config";
  }
  return config + "/wyd_acx";
}

}  // namespace

std::string xplat_userHome() {
  std::string user = Env("HOME");
  if (!user.empty()) return user;
  struct passwd* pw = ::getpwuid(::getuid());
  return pw == nullptr || pw->pw_dir == nullptr ? "" : pw->pw_dir;
}

int32_t xplat_dataHome(std::string* out) {
  if (out == nullptr) return XCORE_ERR_ARG;
  std::string path = DataHomePath();
  if (path.empty()) {
    XCORE_REPORT("no home folder for the data home");
    return XPLAT_ERR_DATAHOME;
  }
  std::error_code ec;
  struct stat st {};
  if (xplat_watchedStat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::filesystem::create_directories(path, ec);
    if (ec) {
      xcore_setLastError(ec.value());
      XCORE_REPORT("cannot create the data home %s: %s", path.c_str(), ec.message().c_str());
      return XPLAT_ERR_DATAHOME;
    }
    // create_directories leaves the mode to the umask, so it is narrowed here; parents made on the
    // way keep theirs.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
  }
  *out = path;
  return 0;
}

std::string xplat_dataHomePath() {
  return DataHomePath();
}

std::string xplat_sysconfDir() {
  std::string dir = Env("WYD_ACX_SYSCONF_DIR");
  return dir.empty() ? "/etc/wyd_acx" : dir;
}
