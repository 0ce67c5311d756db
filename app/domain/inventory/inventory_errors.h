// The failures of the inventory module. Both are AppErrors whose message the user reads as it
// stands; the code lets screens pick their own text.
#pragma once

#include <cstdint>
#include <string>

#include "app/platform/app_error.h"

namespace kestrova::app {

// A valuation or stock-document rule refused the change (code: landed_cost_correction,
// receipt_currency_changed, invalid_quantity, ...).
class InventoryAccountingError : public AppError {
 public:
  InventoryAccountingError(std::string code, const std::string& message)
      : AppError(message, std::move(code)) {}
};

// Issued quantity that no valued stock covers, where the save may not leave any:
// "Insufficient valued stock for product <name> (id <id>)" (code insufficient_valued_stock).
class InsufficientValuedStockError : public AppError {
 public:
  InsufficientValuedStockError(int64_t productId, const std::string& productName);
  int64_t productId() const { return productId_; }
  const std::string& productName() const { return productName_; }

 private:
  int64_t productId_;
  std::string productName_;
};

}  // namespace kestrova::app
