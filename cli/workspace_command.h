// `kestrova workspace list | create [--label L] | switch <id> | rename <id> <label> | delete <id>
// | activate`: the workspace registry of the data folder, as the application keeps it (local
// storage in the local data folder, tokens in the host's secure storage), changed through the
// application's workspace store. The first use creates the first workspace as the application's
// first start does. A workspace is created as a draft, whose database opens only for a business
// accounting set-up; activate marks the active workspace set up, as the application does once it
// is, and from then on it opens as a workspace of its own (schema, chart of accounts).
//
// list prints one line per workspace: "*" for the active one (else " "), id, label, database
// name and state, separated by tabs; create, switch and rename print the workspace's line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

// Returns the exit status: 0 on success, 1 when the registry refused (the reason on err), 2 on a
// usage error.
int runWorkspaceCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                        std::ostream& out, std::ostream& err);

}  // namespace kestrova::cli
