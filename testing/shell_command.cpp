/*
 * Runs a program and gathers its output, with helpers to quote its arguments beforehand and to
 * parse JSON lines afterwards.
 */
#include "testing/shell_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace kestrova::testing {

CommandResult runShellCommand(const std::string& commandLine) {
  CommandResult result;
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (pipe == nullptr)
    return result;
  std::array<char, 4096> buffer;
  size_t got = 0;
  // Reads to the end before pclose, which waits for the child: one blocked on a full pipe could
  // not finish.
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<Json> jsonLines(const std::string& output) {
  std::vector<Json> lines;
  std::istringstream stream(output);
  std::string line;
  // A final newline adds no line, but a blank line within the output makes parse throw.
  while (std::getline(stream, line))
    lines.push_back(Json::parse(line));
  return lines;
}

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace kestrova::testing
