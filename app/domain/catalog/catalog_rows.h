// Reading members of a catalogue row (a JSON object keyed by column name). Missing and null
// members read as the empty value of their kind. Pure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/json.h"

namespace kestrova::app::catalog_rows {

inline std::string text(const Json& row, const char* column) {
  const auto found = row.find(column);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

inline std::optional<std::string> optionalText(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

inline std::optional<int64_t> optionalInteger(const Json& row, const char* column) {
  const auto found = row.find(column);
  if (found == row.end() || !found->is_number())
    return std::nullopt;
  return found->is_number_integer() ? found->get<int64_t>()
                                    : static_cast<int64_t>(found->get<double>());
}

inline int64_t integer(const Json& row, const char* column) {
  return optionalInteger(row, column).value_or(0);
}

inline bool flag(const Json& row, const char* column) {
  return integer(row, column) != 0;
}

inline Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

inline Json nullable(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}

// The row with its column names in camel case ("sync_id" → "syncId"); the columns named in
// jsonColumns hold JSON text and are parsed (malformed text reads as an empty object).
inline Json camelRow(const Json& row, std::initializer_list<const char*> jsonColumns = {}) {
  Json result = Json::object();
  for (auto member = row.begin(); member != row.end(); ++member) {
    std::string name;
    bool upper = false;
    for (char c : member.key()) {
      if (c == '_') {
        upper = true;
        continue;
      }
      name.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
    Json value = member.value();
    for (const char* column : jsonColumns) {
      if (member.key() == column && value.is_string()) {
        value = Json::parse(value.get<std::string>(), nullptr, false);
        if (value.is_discarded())
          value = Json::object();
      }
    }
    result[name] = std::move(value);
  }
  return result;
}

}  // namespace kestrova::app::catalog_rows
