// `wyd_acx_svr_v3` without a command: the desktop shell. One instance per
// session; the request service on its own thread, the tray icon and the
// dialogs on the GUI thread.
#pragma once

// Returns when the user quits or SIGTERM or SIGINT arrive: 0 after an orderly
// stop, 0 at once when another shell runs, 1 without a display or when the
// service cannot start (a box tells why).
int RunShell(int argc, char** argv);
