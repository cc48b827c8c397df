// wyd_acx_svr_v3 provider: registering token modules as a user.
//
//   provider add --pkcs11 NAME PATH   register a PKCS#11 module
//   provider add --skf NAME PATH      register an SKF module
//   provider remove NAME              unregister NAME (either kind)
//   provider list                     what discovery finds, with each module's state
//
// Registrations go to <data home>/registry.d/providers.reg, which this command
// owns and rewrites. A provider that a machine-wide file registers is removed
// by a deletion entry in that file, so the machine-wide folder stays untouched.
#pragma once

#include <string>
#include <vector>

// argv holds the arguments after "provider". Returns the exit code: 0 done,
// 1 refused or failed (a message on stderr), 2 bad usage.
int RunProviderCommand(int argc, char** argv);

// A provider module as discovery finds it.
struct ProviderModule {
  const char* kind;   // "PKCS#11" or "SKF"
  std::string name;   // as registered; "HS" for the further SKF module
  std::string path;   // empty when the registration has no usable path
  std::string state;  // "loads", "missing: ...", "does not load: ...", ...
  bool loads;         // the module loads and exports its kind's entry point
  bool further;       // the further SKF module of its own registry key
  bool repeated;      // the further module's path is listed already: not searched again
};

// Every registered PKCS#11 module, then SKF module, in registry order, then
// the further SKF module when one is registered. Each module is loaded once
// to tell its state.
std::vector<ProviderModule> RegisteredProviders();
