/*
 * Answers a stream of requests line by line; a reply counts as a failure only when its first
 * characters are {"error", so one with leading space is not counted.
 */
#include "cli/json_lines.h"

namespace kestrova::cli {

int runJsonLines(std::istream& in, std::ostream& out,
                 const std::function<std::string(const std::string& line)>& answer) {
  int failures = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos)
      continue;
    const std::string reply = answer(line);
    if (reply.rfind("{\"error\"", 0) == 0)
      ++failures;
    out << reply << '\n';
    out.flush();
  }
  return failures;
}

}  // namespace kestrova::cli
