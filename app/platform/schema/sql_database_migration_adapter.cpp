/*
 * Converts parameters to JSON on the way into the host database and JSON values back into SqlValue
 * on the way out. Execution itself is left to the wrapped handle, whose exceptions pass through
 * unchanged.
 */
#include "app/platform/schema/sql_database_migration_adapter.h"

#include <stdexcept>

namespace kestrova::app {

namespace {

Json toJson(const SqlValue& value) {
  if (std::holds_alternative<std::monostate>(value))
    return nullptr;
  if (const auto* integer = std::get_if<std::int64_t>(&value))
    return *integer;
  if (const auto* real = std::get_if<double>(&value))
    return *real;
  return std::get<std::string>(value);
}

SqlValue fromJson(const Json& value) {
  if (value.is_null())
    return std::monostate{};
  // Integers must be tested first because is_number also accepts them: read as a double,
  // 9007199254740993 would lose its last digit. Booleans, arrays and objects match no branch and
  // throw.
  if (value.is_number_integer())
    return value.get<std::int64_t>();
  if (value.is_number())
    return value.get<double>();
  if (value.is_string())
    return value.get<std::string>();
  throw std::runtime_error("Unexpected SQL value in a schema query: " + value.dump());
}

}  // namespace

void SqlDatabaseMigrationAdapter::execute(const std::string& sql) {
  database_.execAsync(sql);
}

std::vector<SqlRow> SqlDatabaseMigrationAdapter::query(const std::string& sql,
                                                       const std::vector<SqlValue>& params) {
  SqlParams jsonParams;
  jsonParams.reserve(params.size());
  for (const auto& param : params)
    jsonParams.push_back(toJson(param));
  std::vector<SqlRow> rows;
  for (const auto& object : database_.getAllAsync(sql, jsonParams)) {
    SqlRow row;
    // The column name is dropped here, leaving callers only the position within the row.
    for (const auto& [name, value] : object.items())
      row.push_back(fromJson(value));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kestrova::app
