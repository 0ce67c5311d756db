// Runs a command line through /bin/sh for tests that start whole programs (the kestrova executable,
// system tools): what it printed on standard output and how it ended. Standard error goes where
// the command line sends it. Thread-safe (each call has its own pipe).
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::testing {

struct CommandResult {
  int status = -1;  // the exit status; -1 when the shell could not start or the command was killed
  std::string out;  // standard output
};

CommandResult runShellCommand(const std::string& commandLine);

// The JSON value of each line of a program's output (json parse errors propagate).
std::vector<Json> jsonLines(const std::string& output);

// text in single quotes for the shell, single quotes inside it escaped.
std::string shellQuoted(const std::string& text);

}  // namespace kestrova::testing
