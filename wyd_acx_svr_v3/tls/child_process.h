// Running a helper program (certutil, update-ca-certificates) from an argument
// vector, never through a shell, with a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t RUN_ERR_NOT_FOUND = -1;  // the program is not on PATH
inline constexpr int32_t RUN_ERR_TIMEOUT = -2;    // killed at the time limit
inline constexpr int32_t RUN_ERR_FAILED = -3;     // not started, or ended by a signal

// Runs argv[0] (looked up on PATH unless it holds a slash) with the arguments
// argv and the caller's environment, in a session of its own (no
// controlling terminal, so it cannot stop to prompt there). input is
// its standard input (from a memory file, so a child that never reads
// it cannot block us); its standard output and error are joined into *output
// (at most 1 MiB kept). After timeoutMs the whole group is killed. Returns the
// exit status (0..255) or a RUN_ERR_ code; the child is always reaped.
int32_t RunProgram(const std::vector<std::string>& argv, std::string_view input, int timeoutMs,
                   std::string* output);
