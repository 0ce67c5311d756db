/*
 * Builds the SQL text that reads a stored money column as currency units. The column name is
 * pasted into the expression unquoted, so it is checked to be an identifier with at most one
 * qualifier before any text is joined.
 */
#include "app/domain/money/money_sql.h"

#include <stdexcept>
#include <string>

#include "app/platform/schema/money_storage.h"

namespace kestrova::app {
namespace {

bool isIdentifier(std::string_view text) {
  if (text.empty())
    return false;
  const auto isStart = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!isStart(text.front()))
    return false;
  for (char c : text) {
    if (!isStart(c) && !(c >= '0' && c <= '9'))
      return false;
  }
  return true;
}

bool isColumnReference(std::string_view column) {
  const size_t dot = column.find('.');
  if (dot == std::string_view::npos)
    return isIdentifier(column);
  // The split is at the first dot, so "a.b.c" leaves "b.c", which fails because of its own dot.
  return isIdentifier(column.substr(0, dot)) && isIdentifier(column.substr(dot + 1));
}

}  // namespace

std::string moneySql(std::string_view column) {
  if (!isColumnReference(column))
    throw std::invalid_argument("moneySql needs a column name");
  const std::string name(column);
  // The divisor 10000.0 makes SQLite use real division: 12345 gives 1.2345, where an integer
  // divisor would give 1.
  return "(CASE WHEN ABS(" + name + ") > " + std::to_string(kMaxMoneyUnits) +
         " THEN ABS(-9223372036854775808) ELSE " + name + " / 10000.0 END)";
}

}  // namespace kestrova::app
