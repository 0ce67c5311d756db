// The short lists pickers offer while a user types: active customers, vendors and products as
// {id, label} (products add sku and barcode), at most one page of 50, ordered by name ignoring
// case. Searches fold as the full lists do (search_folding.h). Reads inside the caller's
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/domain/catalog/product_search.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

std::vector<Json> getCustomerChoices(TransactionContext& tx, const std::string& search);
std::vector<Json> getVendorChoices(TransactionContext& tx, const std::string& search);
// forSale: only products that allow sale.
std::vector<Json> getProductChoices(TransactionContext& tx, const std::string& search,
                                    bool forSale);

// A page of active products for selection lists (searchProductChoices without limits).
ProductSelectionPage searchProductSelections(TransactionContext& tx, const std::string& search,
                                             int64_t page);

}  // namespace kestrova::app
