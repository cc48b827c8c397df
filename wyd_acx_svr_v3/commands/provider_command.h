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

// argv holds the arguments after "provider". Returns the exit code: 0 done,
// 1 refused or failed (a message on stderr), 2 bad usage.
int RunProviderCommand(int argc, char** argv);
