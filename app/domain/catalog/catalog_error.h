// The validation failures of the catalogue (parties, products, price lists, templates, locations,
// categories, units, destinations): a fixed English text and, where the screens translate one, a
// code ("locations.codeDuplicate", "resources.product-templates.errors.tooMany").
#pragma once

#include <string>

#include "app/platform/app_error.h"

namespace kestrova::app {

// code() is empty when the failure has only its text.
class CatalogError : public AppError {
 public:
  explicit CatalogError(const std::string& message, std::string code = "")
      : AppError(message, std::move(code)) {}
};

}  // namespace kestrova::app
