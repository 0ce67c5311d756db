/*
 * Builds the message and code for stock that no valued quantity covers, and keeps the product id
 * and name for callers to read without parsing text.
 */
#include "app/domain/inventory/inventory_errors.h"

namespace kestrova::app {

InsufficientValuedStockError::InsufficientValuedStockError(int64_t productId,
                                                           const std::string& productName)
    : AppError("Insufficient valued stock for product " + productName + " (id " +
                   std::to_string(productId) + ")",
               "insufficient_valued_stock"),
      productId_(productId),
      productName_(productName) {}

}  // namespace kestrova::app
