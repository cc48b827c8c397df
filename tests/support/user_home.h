// A user's home for one test: HOME, XDG_CONFIG_HOME and WYD_ACX_HOME point
// into a fresh folder (the data home is home/.config/wyd_acx) until the
// object goes, so no real user file is read or changed. Also makes the NSS
// databases and Firefox profiles that browsers keep there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace wydtest {

class UserHome {
 public:
  UserHome();
  ~UserHome();
  UserHome(const UserHome&) = delete;
  UserHome& operator=(const UserHome&) = delete;

  const std::string& home() const { return home_; }
  std::string dataHome() const { return home_ + "/.config/wyd_acx"; }
  // A folder outside the home, for programs put on PATH by a test.
  std::string scratch(const std::string& name) const { return dir_.File(name); }

  // Makes an empty NSS database (no password) in folder, parents as needed.
  static void MakeNssDb(const std::string& folder);
  // Writes firefoxFolder/profiles.ini listing the profiles (relative to it)
  // and makes each profile folder; those in withDb get an empty cert9.db.
  static void MakeFirefox(const std::string& firefoxFolder,
                          const std::vector<std::string>& profiles,
                          const std::vector<std::string>& withDb);

  // Sets PATH for the test; it is restored with the other variables.
  void SetPath(const std::string& path);

 private:
  TempDir dir_;
  std::string home_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The certutil -L lines of the database, without the heading.
std::string NssList(const std::string& folder);

}  // namespace wydtest
