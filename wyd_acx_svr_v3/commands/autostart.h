// `wyd_acx_svr_v3 autostart on|off`: the desktop's autostart entry that
// starts the shell when the user logs in.
#pragma once

#include <string>

// The Exec value that runs the program at path with no argument: the path
// quoted and escaped as Desktop Entry values and Exec arguments require.
std::string DesktopExecValue(const std::string& path);

// The whole autostart entry for the program at path.
std::string AutostartEntry(const std::string& path);

// $XDG_CONFIG_HOME/autostart/wyd_acx_svr_v3.desktop ($HOME/.config when
// unset); empty when neither variable is set.
std::string AutostartPath();

// The command: "on" writes the entry for this very program (its absolute
// path), "off" removes it. 0 done, 1 failed (said on stderr), 2 usage.
int RunAutostartCommand(int argc, char** argv);
