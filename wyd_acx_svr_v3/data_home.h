// The per-user data home: $WYD_ACX_HOME, else $XDG_CONFIG_HOME/wyd_acx, else
// ~/.config/wyd_acx.
#pragma once

#include <string>

// The folder, made (mode 0700) when missing; empty when it cannot be made.
std::string ServiceDataHome();
