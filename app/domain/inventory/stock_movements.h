// Stock movements (inventory_events): writing, withdrawing and reading them. Movements are the
// facts; everything derived (layers, allocations, unresolved issues, inventory journals) is
// rebuilt from them by stock_valuation.h. Every function runs inside the caller's transaction;
// callers re-value the products they touched.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/inventory/stock_replay.h"
#include "app/domain/money/quantity.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

struct NewMovement {
  std::string syncId;
  int64_t productId = 0;
  int64_t locationId = 0;
  double quantity = 0;  // signed, finite, != 0
  std::string eventKind;
  std::string sourceKind;
  std::string sourceEvent = "document";
  std::optional<int64_t> sourceId;
  std::optional<int64_t> sourceLineId;
  std::optional<int64_t> unitCostMinor;
  std::optional<int64_t> baseTotalCostMinor;  // a receipt's cost in base units, when known
  std::string baseCurrency;
  std::string effectiveOn;                  // business date
  std::optional<std::string> instant;       // the stock order instant, when recorded
  std::optional<std::string> orderKey;      // default: the row id
  std::optional<std::string> sortKeyAfter;  // a paired transfer in / production output: the key
                                            // of the movement it must follow
  std::optional<int64_t> pairedEventId;
  std::optional<std::string> transferGroupId;
  std::optional<int64_t> returnSourceId;
  std::optional<std::string> notes;
};

// Inserts one movement and gives its id and stock sort key.
struct WrittenMovement {
  int64_t id = 0;
  std::string sortKey;
};
WrittenMovement insertMovement(TransactionContext& tx, const NewMovement& movement);

// Archives the live movements of a source; returns the products they moved.
std::set<int64_t> archiveSourceMovements(TransactionContext& tx, const std::string& sourceKind,
                                         int64_t sourceId, const std::string& now);

bool hasLiveMovements(TransactionContext& tx, const std::string& sourceKind, int64_t sourceId);

// The live movements of the products as replay facts, in stock order.
std::vector<StockFact> readFacts(TransactionContext& tx, const std::set<int64_t>& productIds);
// The live movements of the products whose stock order key is fromKey or later, in stock order.
std::vector<StockFact> readFactsFrom(TransactionContext& tx, const std::set<int64_t>& productIds,
                                     const std::string& fromKey);
// The given movements as replay facts, in stock order.
std::vector<StockFact> readFactsById(TransactionContext& tx, const std::set<int64_t>& eventIds);

// The on-hand quantity of a product at a location: the exact sum of its live movements.
Quantity stockBalance(TransactionContext& tx, int64_t productId, int64_t locationId);

// The main stock location: the one flagged main, else the first active one; throws
// InventoryAccountingError("location_missing") when there is none.
int64_t mainLocationId(TransactionContext& tx);

// Whether the product exists, is not archived and tracks stock.
bool tracksStock(TransactionContext& tx, int64_t productId);

// "<name>" of a product (for error texts); "#<id>" when it has none.
std::string productName(TransactionContext& tx, int64_t productId);

}  // namespace kestrova::app
