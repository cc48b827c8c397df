// wyd_acx_svr_v3 status [--json]: what a help desk asks first, on one screen.
//
// The program's version; whether a service answers on the two ports of
// WYD_ACX_PORTS (8019, 8020) and over HTTP or HTTPS; the HTTPS identity and
// each store's trust of its CA; every registered provider module with whether
// it loads, its tokens and how many signing certificates it shows; the
// software store's certificates; the allowed origins; the log files. No PIN,
// password or key is read or printed.
#pragma once

// argv holds the arguments after "status". Returns the exit code: 0 when a
// service answers and every registered module loads, 1 otherwise, 2 bad usage.
int RunStatusCommand(int argc, char** argv);
