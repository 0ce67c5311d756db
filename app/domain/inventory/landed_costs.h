// Landed costs: an inward-freight line of one bill allocated onto the merchandise received on a
// line of another (or the same) bill. The charge is split by what was still on hand at the
// freight bill's date: the on-hand share joins the receipt's layer (and the cost of every unit
// issued from it later), the rest goes straight to cost of sales. The stored fact keeps the
// evidence it was allocated against (received quantity, quantity on hand, receipt cost, the
// issues of the receipt up to the freight date, the inventory method revision); every later
// re-valuation checks that evidence again (stock_replay.h) and refuses a change that breaks it.
//
// Journal (inventory_gl.h, perpetual method only): Dr inventory the on-hand share, Dr cost of
// sales the rest, Cr landed cost clearing the whole charge.
//
// Runs in the caller's transaction; writers use a savepoint. Failures are InventoryAccountingError
// with the texts given below, PermissionDeniedError (bills.update) and the closed-period guard's.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/inventory/stock_replay.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct LandedCostRequest {
  std::string chargeBillSyncId;  // the carrier's bill
  int64_t chargeLineNumber = 0;  // 1-based position of its inward-freight line
  std::string receiptBillSyncId;
  int64_t receiptLineNumber = 0;  // 1-based position of the merchandise line
  std::optional<std::string> syncId;
};

// What an allocation would store: {amountMinor, onHandMinor, currency, basis: {productId,
// locationId, receivedQty, onHandQty, receiptCostMinor, effectiveOn, policySyncId, issues}}.
// Checks, in order: both line numbers positive (landed_cost_ineligible "Allocation needs the
// carrier and merchandise bill line numbers"); both bills submitted ("Both carrier and
// merchandise bills must be submitted"); the receipt dated on or before the freight ("Inventory
// must be received by the carrier bill date"); both dates open for inventory writes; both bills
// classified in the business currency, an inward-freight line with equal native and base net > 0
// and a merchandise line ("Allocation needs eligible functional-currency freight and merchandise
// components"); the receipt's layer with the line's net as its known cost ("Original receipt
// layer and acquisition cost must reconcile before allocation"); no write-down in force on the
// product there ("Inventory adjustment requires reconciliation before applying landed cost");
// the receipt's issues up to the freight date within its quantity ("Landed cost receipt quantity
// does not reconcile").
Json previewInventoryLandedCost(TransactionContext& tx, const LandedCostRequest& request);

// Stores the allocation (sync id prefix inventory-landed-cost), re-values the product, posts its
// journal and queues the fact for synchronisation; answers the stored row. The same request again
// answers the stored row; another allocation of the same freight line (or sync id) fails
// identity_conflict.
Json allocateInventoryLandedCost(TransactionContext& tx, const DomainServices& services,
                                 const LandedCostRequest& request);

// The stored allocations, newest first.
Json listInventoryLandedCosts(TransactionContext& tx);

// The landed charges on these products as replay facts, in stock order. A charge whose method
// revision is no longer the one in force on its date fails landed_cost_evidence ("Landed-cost
// sale evidence changed or requires a supported allocation correction").
std::vector<StockFact> readLandedCharges(TransactionContext& tx,
                                         const std::set<int64_t>& productIds);

// Movements and landed charges merged in stock order.
std::vector<StockFact> mergeInStockOrder(std::vector<StockFact> movements,
                                         std::vector<StockFact> charges);

// Whether a landed charge of the product is dated on or after the business date.
bool hasLandedChargeFrom(TransactionContext& tx, int64_t productId, const std::string& date);

}  // namespace kestrova::app
