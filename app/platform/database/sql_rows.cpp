#include "app/platform/database/sql_rows.h"

#include "app/platform/database/database_errors.h"

namespace kestrova::app {
namespace {

const Json& member(const Json& row, std::string_view column) {
  if (row.is_object()) {
    const auto found = row.find(std::string(column));
    if (found != row.end())
      return *found;
  }
  throw DatabaseError("Expected column " + std::string(column) + " in the row");
}

[[noreturn]] void wrongType(std::string_view column, const char* expected) {
  throw DatabaseError("Expected " + std::string(expected) + " in column " + std::string(column));
}

}  // namespace

std::string textMember(const Json& row, std::string_view column) {
  const Json& value = member(row, column);
  if (!value.is_string())
    wrongType(column, "text");
  return value.get<std::string>();
}

int64_t integerMember(const Json& row, std::string_view column) {
  const Json& value = member(row, column);
  if (!value.is_number_integer())
    wrongType(column, "an integer");
  return value.get<int64_t>();
}

std::optional<std::string> optionalTextMember(const Json& row, std::string_view column) {
  if (member(row, column).is_null())
    return std::nullopt;
  return textMember(row, column);
}

std::optional<int64_t> optionalIntegerMember(const Json& row, std::string_view column) {
  if (member(row, column).is_null())
    return std::nullopt;
  return integerMember(row, column);
}

}  // namespace kestrova::app
