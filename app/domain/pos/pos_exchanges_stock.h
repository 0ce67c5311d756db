// The stock a posted exchange moves at its session's location: the returned goods come back into
// stock and the replacement goods leave it, one movement per product and side (source kind
// pos_exchange, the exchange's id), then the products are valued again, which writes their cost
// journals (cost of sales against inventory).
//
// A returned line comes back at a unit cost (base currency storage units): the average cost of
// what the location held at the end of the exchange's day, else the latest known receipt cost of
// the product (that location's first). A product made at the sale from a recipe moves its
// components instead; other products that do not track stock move nothing.
//
// Runs inside the caller's transaction (the posting's savepoint). Failures: PosOperationError
// pos.exchange_cost_required (a returned stock line without a cost), pos.exchange_invalid (a cost
// too large to carry); InsufficientValuedStockError when replacement goods have no valued stock
// and the business does not allow short sales; InventoryAccountingError
// (manufacturing.saleRecipeChanged) when an at-sale recipe no longer fits its product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct PosExchangeStockPlace {
  int64_t exchangeId = 0;
  int64_t locationId = 0;
  std::string effectiveOn;  // the exchange's business date
  std::string baseCurrency;
};

// The unit cost a returned unit of the product comes back at; nullopt when none is known.
std::optional<int64_t> exchangeReturnedUnitCost(TransactionContext& tx, int64_t productId,
                                                int64_t locationId, const std::string& date,
                                                const std::string& baseCurrency);

// Writes the movements of the exchange's checked lines and values the products again.
void postPosExchangeStock(TransactionContext& tx, const PosExchangeStockPlace& place,
                          const Json& lines, const DomainServices& services);

// The movements of an exchange: [{productSyncId, side, quantity, unitCostMinor (returned lines;
// null for replacements)}], by movement.
Json readPosExchangeStock(TransactionContext& tx, int64_t exchangeId);

}  // namespace kestrova::app
