// The host console: JSON lines in, one JSON line out per line.
//
// Each input line is {"command": "...", "args": {...}} and may carry "dialog": "<path>" or null to
// answer the file dialog that command opens (no "dialog": a dialog it opens is cancelled). Lines
// run in order in one host, so open databases and leases persist between them. The answer is
// {"ok": <value>} or {"error": "<rejection text>"}; a malformed line gets an error line and the
// console goes on with the next. Blank lines are skipped.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "host/core/file_dialogs.h"
#include "host/app/host.h"

namespace kestrova::cli {

class HostConsole {
 public:
  HostConsole(host::Host& host, host::ScriptedFileDialogs& dialogs)
      : host_(host), dialogs_(dialogs) {}

  // The answer line (without line end) for one input line.
  std::string runLine(const std::string& line);
  // Reads lines until the end of input; returns the number of lines that failed.
  int run(std::istream& in, std::ostream& out);

 private:
  host::Host& host_;
  host::ScriptedFileDialogs& dialogs_;
};

}  // namespace kestrova::cli
