// Small helpers shared by the database runtime, the backup flow, the schema and the domain.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

// One row when the table exists (its name bound as the only parameter).
inline constexpr const char* kTableExistsSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?";

// Whether the database has a table of that name.
inline bool tableExists(SqlExecutor& database, std::string_view table) {
  return database.getFirstAsync(kTableExistsSql, {Json(std::string(table))}).has_value();
}

// SQLite's idea of true for a flag column: a non-zero number (or a JSON true).
inline bool sqlTruthy(const Json& value) {
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number())
    return value.get<double>() != 0;
  return false;
}

}  // namespace kestrova::app
