// wyd_acx_svr_v3 origins: the pages trusted without asking.
//
//   origins list    each line of <data home>/allowed-origins as it is used:
//                   the origin it matches (and the line when written
//                   otherwise), or that it matches nothing
#pragma once

// argv holds the arguments after "origins". Returns the exit code: 0 done,
// 1 failed (a message on stderr), 2 bad usage.
int RunOriginsCommand(int argc, char** argv);
