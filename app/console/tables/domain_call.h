// What the console tables share when they hand a call to the domain rules.
#pragma once

#include <optional>

#include "app/console/operation_table.h"
#include "base/json.h"

namespace kestrova::app {

// The manifest's permission for action on the resource; std::logic_error when the manifest has
// none (a mistake in a table, found when the registry is built).
std::string manifestPermission(std::string_view resourceKey, std::string_view action);

// A record member that may be absent: the value, or JSON null.
template <class T>
Json optionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace kestrova::app
