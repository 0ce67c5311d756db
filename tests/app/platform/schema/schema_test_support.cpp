#include "tests/app/platform/schema/schema_test_support.h"

#include <sstream>
#include <stdexcept>

namespace kestrova::app::testing {

namespace {

// A value as the dump shows it: NULL, a number, or text in quotes.
std::string text(const Json& value) {
  if (value.is_null())
    return "NULL";
  if (value.is_number_float()) {
    std::ostringstream out;
    out.precision(17);
    out << value.get<double>();
    return out.str();
  }
  if (value.is_string())
    return "'" + value.get<std::string>() + "'";
  return value.dump();
}

// The only member of a one-column row, as text (unquoted).
std::string onlyValue(const Json& row, const std::string& sql) {
  if (row.size() != 1)
    throw std::runtime_error("Expected one column from: " + sql);
  const Json& value = row.begin().value();
  return value.is_string() ? value.get<std::string>() : text(value);
}

}  // namespace

TestDatabase::TestDatabase()
    : file_(folder_.path() / "workspace.db"),
      database_(std::make_unique<DirectSqliteConnection>(file_)) {}

std::unique_ptr<DirectSqliteConnection> TestDatabase::reopen() const {
  return std::make_unique<DirectSqliteConnection>(file_);
}

std::string scalar(SqlDatabase& db, const std::string& sql) {
  const auto rows = db.getAllAsync(sql);
  if (rows.size() != 1)
    throw std::runtime_error("Expected one row from: " + sql);
  return onlyValue(rows[0], sql);
}

std::vector<std::string> column(SqlDatabase& db, const std::string& sql) {
  std::vector<std::string> values;
  for (const auto& row : db.getAllAsync(sql))
    values.push_back(onlyValue(row, sql));
  return values;
}

std::string dump(SqlDatabase& db) {
  std::string out;
  for (const auto& row :
       db.getAllAsync("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
    out += text(row["type"]) + " " + text(row["name"]) + " " + text(row["sql"]) + "\n";
  }
  // Rows of the ordinary tables; a full-text index holds only what its tables already show.
  for (const auto& table : userTables(db)) {
    out += "-- " + table + "\n";
    for (const auto& row : db.getAllAsync("SELECT * FROM \"" + table + "\" ORDER BY 1, 2")) {
      for (const auto& [name, value] : row.items())
        out += name + "=" + text(value) + "|";
      out += "\n";
    }
  }
  return out;
}

std::vector<std::string> userTables(SqlDatabase& db) {
  // Ordinary tables only: not the full-text indexes (virtual tables) nor their shadow tables.
  return column(db,
                "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                "AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

}  // namespace kestrova::app::testing
