// For tests: a private machine registry and data home in a temporary folder,
// so a test never reads /etc or the user's own registrations; the session bus
// points nowhere, so no key secret lands in the user's keyring.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace wydtest {

class RegistryFixture {
 public:
  static constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

  RegistryFixture()
      : oldSysconf_(Get("WYD_ACX_SYSCONF_DIR")),
        oldHome_(Get("WYD_ACX_HOME")),
        oldBus_(Get("DBUS_SESSION_BUS_ADDRESS")) {
    std::filesystem::create_directories(machineDir());
    std::filesystem::create_directories(userDir());
    setenv("WYD_ACX_SYSCONF_DIR", sysconfDir().c_str(), 1);
    setenv("WYD_ACX_HOME", home().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.path() + "/no-bus").c_str(), 1);
  }
  ~RegistryFixture() {
    Restore("WYD_ACX_SYSCONF_DIR", oldSysconf_);
    Restore("WYD_ACX_HOME", oldHome_);
    Restore("DBUS_SESSION_BUS_ADDRESS", oldBus_);
  }
  RegistryFixture(const RegistryFixture&) = delete;
  RegistryFixture& operator=(const RegistryFixture&) = delete;

  std::string home() const { return dir_.path() + "/home"; }
  std::string sysconfDir() const { return dir_.path() + "/etc"; }
  std::string machineDir() const { return sysconfDir() + "/registry.d"; }
  std::string userDir() const { return home() + "/registry.d"; }

  // Writes a file into the machine-wide or the user's folder; body follows the
  // header line.
  void Machine(const std::string& file, const std::string& body) const {
    WriteFile(machineDir() + "/" + file, kHeader + body);
  }
  void User(const std::string& file, const std::string& body) const {
    WriteFile(userDir() + "/" + file, kHeader + body);
  }

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  TempDir dir_;
  std::optional<std::string> oldSysconf_, oldHome_, oldBus_;
};

}  // namespace wydtest
