// The validation failures of the catalogue (parties, products, price lists, templates, locations,
// categories, units, destinations): a fixed English text and, where the screens translate one, a
// code ("locations.codeDuplicate", "resources.product-templates.errors.tooMany").
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::app {

class CatalogError : public std::runtime_error {
 public:
  explicit CatalogError(const std::string& message, std::string code = "")
      : std::runtime_error(message), code_(std::move(code)) {}
  // Empty when the failure has only its text.
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

}  // namespace kestrova::app
