// The line loop shared by the consoles: one answer line per non-blank input line, flushed at once
// so that a script can read each answer before it writes the next request.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace kestrova::cli {

// Reads lines until the end of input, writes answer(line) for each one that is not blank; returns
// the number of answers that were errors (lines starting {"error").
int runJsonLines(std::istream& in, std::ostream& out,
                 const std::function<std::string(const std::string& line)>& answer);

}  // namespace kestrova::cli
