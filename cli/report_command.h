// `kestrova report`: one standard report of a workspace, on standard output.
//
//   kestrova report <key> [--workspace <id>] [--from D] [--to D] [--as-of D] [--search <text>]
//       [--include-zero] [--aging] [--show-items] [--party <id>] [--money-account <id>]
//       [--product <id>] [--location <id>] [--category <id>] [--locale <code>]
//       [--page <n>] [--page-size <n>] [--format text|csv|json]
//
// Runs as the workspace's own business context, which must grant the report's permission. Without
// --page every row is written; text is an aligned table, csv and json carry every column with
// amounts as exact decimal text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

// Exit status: 0 done, 1 refused or failed (the reason on err), 2 usage error.
int runReportCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                     std::ostream& out, std::ostream& err);

}  // namespace kestrova::cli
