// One shell per user session: an flock()ed lock file held for the process's
// life, in $XDG_RUNTIME_DIR (the data home when that is unset).
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kSingleInstanceName[] = "npxorvii_wyd_acx_HVN.dll";

// The lock file's path: folder + "/" + kSingleInstanceName, folder being
// $XDG_RUNTIME_DIR or else dataHome.
std::string SingleInstancePath(const std::string& dataHome);

// Takes the lock of path and keeps it (the descriptor stays open, closed on
// exec, released by the kernel when the process ends, however it ends).
// 1 taken, 0 another process holds it, -1 the file cannot be opened.
int32_t TakeSingleInstance(const std::string& path);
