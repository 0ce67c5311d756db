// Stock reconciliation documents: opening stock of a business that held goods before it started
// here, and counted corrections of the stock at a date. A draft is saved with its lines (each save
// a new revision); posting writes one movement per line, each carrying the document's sync id:
//   opening_stock: an opening movement of the line's quantity at its unit cost, only for a product
//     and location with no movement yet;
//   stock_reconciliation: an adjustment of counted minus the stock at the end of the date, at the
//     line's unit cost when stock increases (the stock found is stored as the expected quantity;
//     a draft line that would gain stock without a unit cost is refused when saved).
// Posted stock reconciliations are immutable; posted opening stock can be cancelled while nothing
// else has moved the stock of its products and locations (its movements are withdrawn).
//
// Every function runs in a savepoint of the caller's transaction; a failure leaves nothing
// written. Failures are InventoryAccountingError with the codes lines_required, invalid_line,
// duplicate_pair, gain_cost_required, existing_activity, count_immutable,
// cancellation_after_activity, reason_required, invalid_date, reference_unavailable;
// PermissionDeniedError; ClosedAccountingPeriodError for a date inside a closed inventory period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct ReconciliationLineInput {
  int64_t productId = 0;
  int64_t locationId = 0;
  double quantity = 0;         // opening: > 0; reconciliation: the counted quantity, >= 0
  int64_t unitCostMinor = -1;  // storage units, >= 0; -1 when not given
};

struct ReconciliationInput {
  std::optional<int64_t> id;  // a draft to replace; a new document when absent
  std::string effectiveOn;
  std::string purpose = "stock_reconciliation";  // or "opening_stock"
  std::optional<std::string> reason;
  std::vector<ReconciliationLineInput> lines;
};

// Creates or replaces a draft (permission stock-reconciliations.create / update). Answers the
// document with its lines.
Json saveStockReconciliation(TransactionContext& tx, const DomainServices& services,
                             const ReconciliationInput& input);
// Posts a draft (permission stock-reconciliations.submit).
Json postStockReconciliation(TransactionContext& tx, const DomainServices& services, int64_t id);
// Cancels a draft or posted opening stock (permission stock-reconciliations.cancel; a reason).
Json cancelStockReconciliation(TransactionContext& tx, const DomainServices& services, int64_t id,
                               const std::string& reason);

Json findStockReconciliation(TransactionContext& tx, int64_t id);
Json listStockReconciliations(TransactionContext& tx);

}  // namespace kestrova::app
