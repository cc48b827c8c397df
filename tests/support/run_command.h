// Running a shell command line from a test and collecting what it prints.
#pragma once

#include <string>

namespace wydtest {

struct CommandRun {
  int status;          // exit code; -1 when the command did not exit normally
  std::string output;  // stdout and stderr
};

// arg in single quotes, safe as one word for /bin/sh.
std::string ShellQuote(const std::string& arg);

// Runs command through /bin/sh with stderr joined to stdout.
CommandRun RunCommand(const std::string& command);

}  // namespace wydtest
