// kestrova serve [--port N]: the front end for a browser on this machine (front_end_server.h).
// Prints the address with its token once on out, then serves until SIGINT or SIGTERM.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

int runServeCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                    std::ostream& out, std::ostream& err);

}  // namespace kestrova::cli
