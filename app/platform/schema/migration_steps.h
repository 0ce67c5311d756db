// The steps that upgrade a database created by an earlier version, by name. A fresh database
// records every name at creation, so it never runs them; a name without a step here cannot be
// applied by this version and stops the run with a clear error.
#pragma once

#include <string_view>

#include "app/platform/schema/migrations.h"

namespace kestrova::app {

// The step of that name, or null when this version has none.
const MigrationStep* findMigrationStep(std::string_view name);

}  // namespace kestrova::app
