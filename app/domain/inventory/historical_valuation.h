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
  // The valuation allowance (net-realisable-value write-downs) still held against that stock.
  int64_t allowanceMinor = 0;
};

// Per product and location with any movement up to the date.
std::vector<HistoricalProductCost> readHistoricalProductCosts(TransactionContext& tx,
                                                              const std::string& date,
                                                              const std::set<int64_t>& productIds);

// Every product, 100 at a time: {cutoffDate, byCurrency: [{currency, amountMinor}] (the known cost
// on hand, before the allowance), allowanceByCurrency: [{currency, amountMinor}] (the valuation
// allowance held against it), unknownCostLayers (open layers of unknown cost), incompleteIssues
// (issues still without valued stock), uncertainEligibility (submitted documents dated by the
// cut-off holding a product whose stock they should move, by the setting frozen for them or else
// the product's tracking now, yet without a movement of it: one per document and product)}.
Json readHistoricalInventoryValuation(TransactionContext& tx, const std::string& date);

// The valuation allowance at the end of the date: {cutoffDate, byCurrency: [{currency,
// amountMinor}] held against stock on hand, releases: [{currency, amountMinor}] released by issues
// dated after since (every issue up to the date when absent), and the same split into
// saleReleases (sales and deliveries) and shortageReleases (stock found missing: count and manual
// issues)}. All products unless productIds
// are given. An allowance that no longer fits its stock never gets this far: the replay refuses
// it (allowance_provenance).
Json readInventoryAllowance(TransactionContext& tx, const std::string& date,
                            const std::optional<std::set<int64_t>>& productIds = std::nullopt,
                            const std::optional<std::string>& since = std::nullopt);

}  // namespace kestrova::app
