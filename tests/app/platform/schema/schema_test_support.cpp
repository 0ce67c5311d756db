#include "tests/app/platform/schema/schema_test_support.h"

#include <sstream>

namespace kestrova::app::testing {

namespace {

std::string text(const SqlValue& value) {
  if (isNull(value))
    return "NULL";
  if (const auto* integer = std::get_if<std::int64_t>(&value))
    return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) {
    std::ostringstream out;
    out.precision(17);
    out << *real;
    return out.str();
  }
  return "'" + std::get<std::string>(value) + "'";
}

}  // namespace

TestDatabase::TestDatabase()
    : file_(folder_.path() / "workspace.db"),
      database_(std::make_unique<SqliteMigrationDatabase>(file_)) {}

std::unique_ptr<SqliteMigrationDatabase> TestDatabase::reopen() const {
  return std::make_unique<SqliteMigrationDatabase>(file_);
}

std::string scalar(MigrationDatabase& db, const std::string& sql) {
  const auto rows = db.query(sql);
  if (rows.size() != 1 || rows[0].size() != 1)
    throw std::runtime_error("Expected one value from: " + sql);
  const auto& value = rows[0][0];
  return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : text(value);
}

std::vector<std::string> column(MigrationDatabase& db, const std::string& sql) {
  std::vector<std::string> values;
  for (const auto& row : db.query(sql)) {
    const auto& value = row.at(0);
    values.push_back(std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                : text(value));
  }
  return values;
}

std::string dump(MigrationDatabase& db) {
  std::string out;
  for (const auto& row :
       db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
    out += text(row[0]) + " " + text(row[1]) + " " + text(row[2]) + "\n";
  }
  for (const auto& table :
       column(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "-- " + table + "\n";
    for (const auto& row : db.query("SELECT * FROM \"" + table + "\" ORDER BY 1, 2")) {
      for (const auto& value : row)
        out += text(value) + "|";
      out += "\n";
    }
  }
  return out;
}

std::vector<std::string> userTables(MigrationDatabase& db) {
  return column(db,
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                "ORDER BY name");
}

}  // namespace kestrova::app::testing
