// Reads that answer "is there stock?": the stock check of a draft invoice and the low-stock
// states of the reorder rules. Both run inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct DraftStockItem {
  int64_t productId = 0;
  double quantity = 0;
};

// Per product of the draft (quantities of one product summed): requestedQuantity,
// availableQuantity (valued stock at the location after every fact that would come before a sale
// dated businessDate), shortageQuantity and hasSufficientValuedStock. Products that do not track
// stock are left out. The stored valuation is not touched: the replay runs in memory.
Json draftInvoiceStockCheck(TransactionContext& tx, const std::vector<DraftStockItem>& items,
                            int64_t locationId, const std::string& businessDate);

// Re-derives product_low_stock_states for the products with a reorder rule (all when productIds
// is empty): the alert is active when the rule is active, its threshold > 0 and the product's
// total balance is at most the threshold. Returns the products whose alert has just become active
// (their trigger time is set to now).
std::vector<int64_t> rebuildProductLowStockStates(TransactionContext& tx,
                                                  const std::set<int64_t>& productIds,
                                                  const std::string& now);

}  // namespace kestrova::app
