// `kestrova db migrate <name> [--setup-mode create|join] [--language ar|en]` and
// `kestrova db check <name>`: create, upgrade and check a workspace database in the data folder,
// through the same host database commands and database runtime the application uses (a host and
// one page in this process).
//
// The file is <roaming data folder>/<name>; names follow the database host's rule (ASCII letters,
// digits, "-", "." and "_", not starting with "." and without ".."). The host claims the data
// folder, so both fail while a running application holds it. check opens, reads and closes the
// file without migrating it.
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
