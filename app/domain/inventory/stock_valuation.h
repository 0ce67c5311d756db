// Re-valuation of products after their movements changed: the replay of stock_replay.h run over
// the stored movements, its layers, allocations and unresolved issues written back, the
// shortage check, and the inventory journals of the sources it touched (inventory_gl.h).
//
// Two paths give the same rows. The full replay deletes and rebuilds everything derived for the
// products (and every product linked to them by production); it is the reference and the
// rebuild path. The append path is taken when every new movement sorts after every existing
// movement of its product and nothing was withdrawn: it loads only the open layers and
// unresolved issues, applies the new movements and writes what changed, so an ordinary sale costs
// the same at the thousandth movement as at the millionth. Otherwise a product, or the group of
// products linked to it by production (replayed together), resumes from the group's last replay
// checkpoint before the change (stock_checkpoints.h): only the rows made from there on are
// rewritten, so a backdated fact costs in proportion to what follows it.
//
// Runs in a savepoint of tx; any failure leaves nothing derived behind and propagates, so the
// caller's change rolls back with it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/inventory/stock_alerts.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

enum class ValuationMode {
  PreventIncrease,    // fail when any product and location ends with more unresolved quantity
  AllowSaleShortage,  // as PreventIncrease, but invoices flagged for short sale may go short
  Preserve,           // never fail on shortages (rebuilds)
};

struct RevaluationRequest {
  std::set<int64_t> productIds;    // products whose movements changed
  std::set<int64_t> newEventIds;   // the movements this change added
  bool withdrewMovements = false;  // any movement of these products was archived or edited
  ValuationMode mode = ValuationMode::PreventIncrease;
  StockAlertSink* alerts = nullptr;  // hears of newly active low-stock alerts; null: nobody
};

// What the re-valuation did (for tests and the benchmark).
struct RevaluationOutcome {
  bool appended = false;
  std::optional<std::string> resumedFrom;  // the checkpoint a resumed replay started from
  std::set<int64_t> productIds;            // after widening by production links
  // Products whose low-stock alert has just become active (stock_checks.h); the request's
  // stock-alert sink hears of them after commit (stock_alerts.h).
  std::vector<int64_t> lowStockTriggered;
};

RevaluationOutcome revalueProducts(TransactionContext& tx, const RevaluationRequest& request);

// The full replay of every given product (widened by production links), in mode Preserve unless
// told otherwise; alerts (when given) hears of newly active low-stock alerts after commit.
RevaluationOutcome rebuildProductValuation(TransactionContext& tx, std::set<int64_t> productIds,
                                           ValuationMode mode = ValuationMode::Preserve,
                                           StockAlertSink* alerts = nullptr);

// The full replay of every product with movements; clears needs_rebuild.
void rebuildAllInventoryValuation(TransactionContext& tx);

// Rebuilds everything when the valuation state asks for it.
void ensureInventoryValuationReady(TransactionContext& tx);

// The products linked to these by posted production entries (outputs and components), closed
// over every link, the given ones included.
std::set<int64_t> productionClosure(TransactionContext& tx, std::set<int64_t> productIds);

}  // namespace kestrova::app
