// `kestrova db migrate <name> [--setup-mode create|join] [--language ar|en]` and
// `kestrova db check <name>`: create, upgrade and check a workspace database file in the data
// folder, outside a running application.
//
// The file is <roaming data folder>/<name>; names follow the database host's rule (ASCII letters,
// digits, "-", "." and "_", not starting with "." and without ".."). migrate claims the data
// folder the way the running application's host does (an exclusive lock on .host.lock) and fails
// while the application holds it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/app_paths.h"

namespace kestrova::cli {

// Runs the subcommand given by arguments (the words after "db"); returns the exit status: 0 on
// success, 1 when the work failed (or the check found a fault), 2 on a usage error.
int runDatabaseCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                       std::ostream& out, std::ostream& err);

// The seed language when --language is not given: Arabic when the system locale (LC_ALL,
// LC_MESSAGES or LANG, the first one set) starts with "ar", else English.
bool systemLocaleIsArabic();

}  // namespace kestrova::cli
