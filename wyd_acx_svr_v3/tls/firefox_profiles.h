// Where Firefox keeps its profiles: the profiles.ini of each Firefox folder
// (the packaged one in the home or in the XDG configuration folder, the
// snap's and the flatpak's) lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The profile folders named by the [Profile...] sections of a profiles.ini
// text, in order and without repeats: Path joined to iniFolder when
// IsRelative is 1 (or, when the section does not say, Path does not begin
// with "/"), else Path as it stands. Sections without a Path are passed over;
// other sections ([General], [Install...]) are ignored.
std::vector<std::string> ReadProfilesIni(std::string_view text, const std::string& iniFolder);

struct FirefoxProfiles {
  std::vector<std::string> folders;  // every listed profile, existing or not
  bool unreadable = false;           // a profiles.ini exists but cannot be read
};

// The profiles listed under the home folder home and the configuration folder
// configHome (where newer Firefox keeps a new user's profiles, in
// configHome/mozilla/firefox).
FirefoxProfiles ListFirefoxProfiles(const std::string& home, const std::string& configHome);

// The user's profiles: ListFirefoxProfiles of the user's home and of
// $XDG_CONFIG_HOME (home/.config when it is unset or not absolute).
FirefoxProfiles ListUserFirefoxProfiles();
