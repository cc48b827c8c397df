/*
 * Points the test process at a throwaway home through environment variables, and fills folders
 * with NSS databases and Firefox profiles. The constructor saves the variables before changing
 * them and the destructor puts them back, so homes that overlap must end in reverse order. The NSS
 * helpers run certutil through RunCommand.
 */
#include "tests/support/user_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/run_command.h"

namespace wydtest {

namespace {

constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "WYD_ACX_HOME", "PATH"};

}  // namespace

UserHome::UserHome() : home_(dir_.File("home")) {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // A lone NUL marks a variable that was unset, since an environment value cannot contain one;
    // an empty value is thus restored as empty.
    saved_.emplace_back(name, value != nullptr ? value : std::string(1, '\0'));
  }
  std::filesystem::create_directories(home_);
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  ::setenv("WYD_ACX_HOME", dataHome().c_str(), 1);
}

UserHome::~UserHome() {
  for (const auto& [name, value] : saved_) {
    if (value == std::string(1, '\0'))
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }
}

void UserHome::SetPath(const std::string& path) {
  ::setenv("PATH", path.c_str(), 1);
}

void UserHome::MakeNssDb(const std::string& folder) {
  std::filesystem::create_directories(folder);
  CommandRun run = RunCommand("certutil -N --empty-password -d " + ShellQuote("sql:" + folder));
  // A failed ASSERT leaves only this function; the caller runs on.
  ASSERT_EQ(run.status, 0) << run.output;
}

void UserHome::MakeFirefox(const std::string& firefoxFolder,
                           const std::vector<std::string>& profiles,
                           const std::vector<std::string>& withDb) {
  std::filesystem::create_directories(firefoxFolder);
  std::string ini = "[General]\nStartWithLastProfile=1\nVersion=2\n";
  for (size_t i = 0; i < profiles.size(); ++i) {
    ini += "\n[Profile" + std::to_string(i) + "]\nName=p" + std::to_string(i) +
           "\nIsRelative=1\nPath=" + profiles[i] + "\n";
    std::filesystem::create_directories(firefoxFolder + "/" + profiles[i]);
  }
  WriteFile(firefoxFolder + "/profiles.ini", ini);
  // A withDb folder need not be listed in profiles, as MakeNssDb creates it if missing.
  for (const std::string& p : withDb) MakeNssDb(firefoxFolder + "/" + p);
}

std::string NssList(const std::string& folder) {
  CommandRun run = RunCommand("certutil -L -d " + ShellQuote("sql:" + folder));
  size_t body = run.output.find("SSL,S/MIME,JAR/XPI\n");
  // The marker is 19 characters with its newline. Without it, as when certutil fails, the whole
  // output comes back and shows the error.
  return body == std::string::npos ? run.output : run.output.substr(body + 19);
}

}  // namespace wydtest
