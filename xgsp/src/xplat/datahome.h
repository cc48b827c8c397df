// Where the platform stand-ins keep their files.
//
// The data home is the user's folder: $WYD_ACX_HOME, else
// $XDG_CONFIG_HOME/wyd_acx, else ~/.config/wyd_acx. The machine-wide folder,
// written by installers, is $WYD_ACX_SYSCONF_DIR, else /etc/wyd_acx; tests set
// the variable so they never touch /etc.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t XPLAT_ERR_DATAHOME = -110040;  // no home folder, or it cannot be made

// Sets *out to the data home, creating it (mode 0700, parents as needed) when
// it does not exist yet. 0, -10002 for a missing out, or XPLAT_ERR_DATAHOME (reported).
int32_t xplat_dataHome(std::string* out);

// The user's home folder: $HOME, else the password database's; empty when
// neither names one.
std::string xplat_userHome();

// The data home's path as xplat_dataHome gives it, neither checked nor
// created; empty when there is no home folder. For callers that look for a
// file in the data home first and need xplat_dataHome only when it is missing.
std::string xplat_dataHomePath();

// The machine-wide folder; never created here.
std::string xplat_sysconfDir();
