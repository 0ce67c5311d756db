// `kestrova app`: the business console on a workspace of the data folder.
//
//   kestrova app [--workspace <id>] [--as owner|staff --grant <permission>...]
//       JSON lines {"op": "<resource>.<operation>", "args": {...}} on standard input, one answer
//       line {"ok": ...} or {"error": {"code": ..., "message": ...}} each, in order, in one
//       process (one host, one page) on the active workspace, or the one --workspace names.
//   kestrova app --list                 every operation with its permission
//   kestrova app --describe <resource>  the resource's definition as JSON
//
// --as runs every operation as a business member with that role holding exactly the --grant
// permissions (repeatable) instead of the workspace's own business context.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

// Runs the subcommand given by arguments (the words after "app"); returns the exit status: 0 when
// the console ran (whatever its operations answered) or printed what was asked, 1 when it could
// not start (no workspace, the data folder held by another process), 2 on a usage error.
int runAppCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                  std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kestrova::cli
