/*
 * Finds the user's Firefox profile folders by reading the profiles.ini of each place Firefox may
 * keep one. ListUserFirefoxProfiles settles the home and configuration folders,
 * ListFirefoxProfiles loads each file found there, and ReadProfilesIni turns its text into folder
 * paths. Repeated folders are dropped both within a file and across files, and the first
 * occurrence keeps its place. A file that fails to load sets unreadable, but profiles from the
 * others are still returned.
 */
#include "wyd_acx_svr_v3/tls/firefox_profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "xcore/file.h"
#include "xcore/memory.h"
#include "xplat/datahome.h"

namespace {

// Firefox folders relative to the home folder: packaged, snap, flatpak.
constexpr const char* kFirefoxFolders[] = {
    ".mozilla/firefox",
    "snap/firefox/common/.mozilla/firefox",
    ".var/app/org.mozilla.firefox/.mozilla/firefox",
};

// Stripping "\r" lets files with CRLF line ends parse like the rest.
std::string_view Trim(std::string_view s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

struct Section {
  bool profile = false;
  std::string path;
  std::string isRelative;  // empty when the section does not say
};

void AddProfile(const Section& section, const std::string& iniFolder,
                std::vector<std::string>* folders) {
  if (!section.profile || section.path.empty()) return;
  // Without IsRelative the path decides: "Profiles/a" is put under iniFolder and "/x/a" stands as
  // it is. When it is given, any value but "1" means absolute.
  bool relative = section.isRelative.empty() ? section.path[0] != '/' : section.isRelative == "1";
  std::string folder = relative ? iniFolder + "/" + section.path : section.path;
  if (std::find(folders->begin(), folders->end(), folder) == folders->end())
    folders->push_back(folder);
}

}  // namespace

std::vector<std::string> ReadProfilesIni(std::string_view text, const std::string& iniFolder) {
  // A byte order mark left in place would keep a header on the first line from starting with "[".
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> folders;
  Section section;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      // A section is complete only when the next header arrives. At the first header this passes
      // the blank starting section, which AddProfile ignores.
      AddProfile(section, iniFolder, &folders);
      size_t close = line.find(']');
      // For "[Profile0]" the bracket is at 9, so 8 characters from position 1 give "Profile0".
      // Without a closing bracket the name is empty and the section is not a profile.
      std::string_view name = line.substr(1, close == std::string_view::npos ? 0 : close - 1);
      section = Section{name.substr(0, 7) == "Profile", {}, {}};
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    // A NUL would cut the path short when it reaches the file system.
    if (key == "Path" && value.find('\0') == std::string_view::npos) section.path = value;
    if (key == "IsRelative") section.isRelative = value;
  }
  // No header follows the last section, so it is added here.
  AddProfile(section, iniFolder, &folders);
  return folders;
}

FirefoxProfiles ListFirefoxProfiles(const std::string& home, const std::string& configHome) {
  FirefoxProfiles found;
  std::vector<std::string> folders = {configHome + "/mozilla/firefox"};
  for (const char* relative : kFirefoxFolders) folders.push_back(home + "/" + relative);
  for (const std::string& folder : folders) {
    std::string ini = folder + "/profiles.ini";
    struct stat st {};
    // A file that is not there is no error. lstat does not follow links, so a dangling link counts
    // as present and goes on to the load.
    if (::lstat(ini.c_str(), &st) != 0) continue;
    uint8_t* bytes = nullptr;
    int32_t size = xcore_file_load(ini.c_str(), &bytes);
    BytesOwner owner(bytes);
    if (size < 0) {
      found.unreadable = true;
      continue;
    }
    for (std::string& profile :
         ReadProfilesIni(std::string_view(reinterpret_cast<const char*>(bytes), size), folder)) {
      // Two ini files can name the same folder, for instance through an absolute path.
      if (std::find(found.folders.begin(), found.folders.end(), profile) == found.folders.end())
        found.folders.push_back(std::move(profile));
    }
  }
  return found;
}

FirefoxProfiles ListUserFirefoxProfiles() {
  std::string home = xplat_userHome();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return ListFirefoxProfiles(
      home, config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config");
}
