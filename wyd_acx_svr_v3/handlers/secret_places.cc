/*
 * Decides whether a resolved path lies in a folder that pages may not read. Candidate folders come
 * from the environment, the user's home, SoftHSM's configuration and the Firefox profile list;
 * they are resolved to real paths, and those that do not exist drop out. The list is built anew
 * for each query, so changed settings count at once.
 */
#include "wyd_acx_svr_v3/handlers/secret_places.h"

#include <cstdlib>
#include <sstream>

#include "wyd_acx_svr_v3/tls/firefox_profiles.h"
#include "xcore/file.h"
#include "xcore/memory.h"
#include "xcore/unique_free.h"
#include "xplat/datahome.h"

namespace {

// An unset variable and an empty one read alike, so the callers' defaults apply to both.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The real path of path, or empty when it does not resolve.
std::string RealPath(const std::string& path) {
  if (path.empty()) return "";
  UniqueFree<char, std::free> real(::realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : std::string();
}

// SoftHSM's token folder: directories.tokendir of its configuration file.
std::string SoftHsmTokens() {
  std::string conf = Env("SOFTHSM2_CONF");
  if (conf.empty()) conf = "/etc/softhsm/softhsm2.conf";
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(conf.c_str(), &bytes);
  if (size < 0) return "/var/lib/softhsm/tokens";
  BytesOwner owner(bytes);
  std::istringstream text(std::string(reinterpret_cast<const char*>(bytes), size > 0 ? size : 0));
  for (std::string line; std::getline(text, line);) {
    size_t key = line.find_first_not_of(" \t");
    // The key is 20 characters long. Comparing from the first non-blank character allows an indent
    // and passes over comment lines.
    if (key == std::string::npos || line.compare(key, 20, "directories.tokendir") != 0) continue;
    size_t equals = line.find('=', key + 20);
    if (equals == std::string::npos) continue;
    size_t begin = line.find_first_not_of(" \t", equals + 1);
    size_t end = line.find_last_not_of(" \t\r");
    // A value of just "\r" puts end at the equals sign, before begin. Such a line, like one with
    // no value, is passed over and the search goes on.
    if (begin != std::string::npos && end >= begin) return line.substr(begin, end - begin + 1);
  }
  return "/var/lib/softhsm/tokens";
}

std::string SkfSoftHome(const std::string& user) {
  std::string home = Env("SKF_SOFT_HOME");
  if (!home.empty()) return home;
  std::string data = Env("XDG_DATA_HOME");
  return (data.empty() ? user + "/.local/share" : data) + "/skf_soft";
}

}  // namespace

std::vector<std::string> SecretPlaces() {
  // Without GNUPGHOME this entry is empty, and RealPath drops it below.
  std::vector<std::string> places = {xplat_dataHomePath(), SoftHsmTokens(), Env("GNUPGHOME")};
  std::string user = xplat_userHome();
  if (!user.empty()) {
    for (const char* folder :
         {".ssh", ".gnupg", ".pki", ".mozilla", "snap/firefox", ".var/app/org.mozilla.firefox"})
      places.push_back(user + "/" + folder);
    std::string config = Env("XDG_CONFIG_HOME");
    places.push_back((config.empty() ? user + "/.config" : config) + "/mozilla");
    // Profiles are added one by one because the list may name folders outside the ones above.
    for (std::string& profile : ListUserFirefoxProfiles().folders)
      places.push_back(std::move(profile));
  }
  // Outside the condition because the environment alone can name this folder.
  places.push_back(SkfSoftHome(user));
  std::vector<std::string> real;
  for (const std::string& place : places) {
    std::string resolved = RealPath(place);
    if (!resolved.empty()) real.push_back(std::move(resolved));
  }
  return real;
}

bool InSecretPlace(const std::string& real) {
  // The added slash keeps /home/u/.sshx from counting as inside /home/u/.ssh. The root is tested
  // apart, since "/" plus a slash would match no real path.
  for (const std::string& place : SecretPlaces())
    if (real == place || real.starts_with(place + "/") || place == "/") return true;
  return false;
}
