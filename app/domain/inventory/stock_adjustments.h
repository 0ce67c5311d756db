// Stock changed by hand: manual movements (products.adjust-stock) and opening stock. Each runs in
// a savepoint of the caller's transaction, writes its movement, re-values the product and queues
// the movement for synchronisation; a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct StockAdjustment {
  int64_t productId = 0;
  std::optional<int64_t> locationId;    // the main location when absent
  double quantity = 0;                  // signed, finite, != 0
  std::optional<std::string> unitCost;  // decimal currency units; required (>= 0) when positive
  std::optional<std::string> notes;
  std::optional<std::string> effectiveOn;  // business date; today when absent
};

// Writes a manual movement; answers the movement row. Failures: InventoryAccountingError
// ("Inventory event quantity must be a non-zero number", "Positive manual inventory adjustments
// require a unit cost", "Product not found", "Location not found"), InsufficientValuedStockError
// when an issue finds no valued stock and short sales are not allowed.
Json adjustStock(TransactionContext& tx, const DomainServices& services,
                 const StockAdjustment& adjustment);

// Opening stock of a product at a location with no movement yet ("Opening stock can only be
// added before any inventory activity exists"; unit cost >= 0, "Opening stock unit cost must be 0
// or greater"). Dated effectiveOn (today when absent).
Json addOpeningStock(TransactionContext& tx, const DomainServices& services,
                     const StockAdjustment& opening);

// The product's stock per location: on-hand quantity, valued quantity and remaining cost
// (storage units), unresolved quantity.
Json productStockValuation(TransactionContext& tx, int64_t productId);
// The product's open layers, oldest first.
Json productStockLayers(TransactionContext& tx, int64_t productId);

}  // namespace kestrova::app
