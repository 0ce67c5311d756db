// Stock as it stood at the end of a past business date: the first-in-first-out replay of the
// movements and landed charges dated on or before it, run in memory (nothing is written). Reads
// only; runs in the caller's transaction. A date that is not a business date fails PostingError
// "Invalid business date".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct HistoricalProductCost {
  int64_t productId = 0;
  int64_t locationId = 0;
  double quantity = 0;   // on hand (negative when more was issued than received)
  std::string currency;  // of the cost on hand; empty when nothing is valued
  // The cost on hand (storage units, landed cost included) when every open layer has a known cost
  // in one currency and nothing was issued short; nullopt otherwise.
  std::optional<int64_t> amountMinor;
};

// Per product and location with any movement up to the date.
std::vector<HistoricalProductCost> readHistoricalProductCosts(TransactionContext& tx,
                                                              const std::string& date,
                                                              const std::set<int64_t>& productIds);

// Every product, 100 at a time: {cutoffDate, byCurrency: [{currency, amountMinor}] (the known cost
// on hand), unknownCostLayers (open layers of unknown cost), incompleteIssues (issues still
// without valued stock), uncertainEligibility (always 0: only stored movements count)}.
Json readHistoricalInventoryValuation(TransactionContext& tx, const std::string& date);

}  // namespace kestrova::app
