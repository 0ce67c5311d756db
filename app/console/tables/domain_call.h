// What the console tables share when they hand a call to the domain rules.
#pragma once

#include "app/console/operation_table.h"

namespace kestrova::app {

// The manifest's permission for action on the resource; std::logic_error when the manifest has
// none (a mistake in a table, found when the registry is built).
std::string manifestPermission(std::string_view resourceKey, std::string_view action);

}  // namespace kestrova::app
