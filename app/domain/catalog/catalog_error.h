// The validation failures of the catalogue (parties, products, price lists, templates, locations,
// categories, units, destinations): a fixed English text and, where the screens translate one, a
// code ("locations.codeDuplicate", "resources.product-templates.errors.tooMany"). Their texts in
// English and Arabic are one table (catalog_texts.cpp).
#pragma once

#include <span>
#include <string>

#include "app/platform/app_error.h"
#include "app/platform/error_text.h"

namespace kestrova::app {

// The coded refusals by key and the texts of the uncoded ones, in English and Arabic.
std::span<const ErrorText> catalogErrorTexts();

// code() is empty when the failure has only its text.
class CatalogError : public AppError {
 public:
  explicit CatalogError(const std::string& message, std::string code = "")
      : AppError(message, std::move(code)) {}
};

}  // namespace kestrova::app
