// Inventory write-downs (inventory_value_adjustments): a dated reduction of the carrying value of
// a product's stock at a location, posted under the perpetual method (Dr inventory write-down,
// Cr inventory; source kind inventory_value_adjustment, event value_adjustment, business currency
// at rate 1), and its reversal (a row in state reversed naming the original, posted on the
// original's date the other way round). Write-downs leave the layers as they are: the cost of
// stock on hand less the write-downs still in force is the carrying value.
//
// Assessments against net realisable value with a valuation allowance are not handled here: a
// request carrying such evidence is refused (nrv_evidence).
//
// Runs in the caller's transaction (writers in a savepoint). Failures: InventoryAccountingError
// with the codes below, PermissionDeniedError (inventory-value-adjustments create, reverse), the
// closed-period guard's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct ValueAdjustmentInput {
  std::optional<std::string> syncId;
  int64_t productId = 0;
  std::optional<int64_t> locationId;   // the main location when absent
  std::string effectiveOn;             // business date
  int64_t amountMinor = 0;             // storage units of the business currency, > 0
  std::string reason;                  // non-blank
  bool netRealisableEvidence = false;  // the request carries an NRV assessment
};

// Checks: a business date; amount > 0 and a reason ("Inventory write-down needs a positive exact
// amount and reason", invalid_adjustment); an existing sync id only with the same facts ("Inventory
// write-down identity has conflicting facts", identity_conflict); the date open for inventory
// writes; the product and location exist; no landed cost allocated on that stock
// (landed_cost_correction); the perpetual method on the date (method_changed); the amount within
// the cost on hand at the end of the date less the write-downs already in force there
// (invalid_adjustment "Inventory write-down exceeds the cost of the stock on hand"). Answers the
// stored row.
Json postInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                  const ValueAdjustmentInput& input);

struct ValueAdjustmentReversal {
  std::string originalSyncId;
  std::string reason;  // non-blank
  std::optional<std::string> syncId;
};

// Only a posted plain write-down ("NRV assessments use a dated recovery with current valuation
// evidence", nrv_evidence); one reversal per write-down (reversing again answers the stored
// reversal). Answers the reversal row.
Json reverseInventoryValueAdjustment(TransactionContext& tx, const DomainServices& services,
                                     const ValueAdjustmentReversal& reversal);

// Every adjustment, newest first.
Json listInventoryValueAdjustments(TransactionContext& tx);

}  // namespace kestrova::app
