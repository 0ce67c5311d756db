// Reading the JSON text columns of the point-of-sale tables (pure).
#pragma once

#include "app/domain/catalog/catalog_rows.h"

namespace kestrova::app {

// The parsed JSON of a text column; null when the column is null or not JSON.
inline Json posJsonColumn(const Json& row, const char* column) {
  const auto text = catalog_rows::optionalText(row, column);
  if (!text)
    return nullptr;
  Json value = Json::parse(*text, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

}  // namespace kestrova::app
