// Inventory write-downs (inventory_value_adjustments): a dated reduction of the carrying value of
// a product's stock at a location, posted under the perpetual method (Dr inventory write-down,
// Cr inventory; source kind inventory_value_adjustment, event value_adjustment, business currency
// at rate 1), and its reversal (a row in state reversed naming the original, posted on the
// original's date the other way round). Write-downs leave the layers as they are: the cost of
// stock on hand less the write-downs still in force is the carrying value.
//
// Net-realisable-value assessments (a row with inventory_nrv_evidence) keep the stock at cost and
// hold the difference in the valuation allowance (inventory_allowance.h) under either method: a
// write-down posts Dr inventory write-down, Cr allowance; a recovery of an earlier one Dr
// allowance, Cr write-down reversal. The allowance then follows the layers in the replay, and
// sales release it (inventory_gl.h). An assessment must reconcile: for the stock on hand at the
// end of its date (every layer of known cost in the business currency), required allowance =
// max(0, cost - max(0, expected selling - completion and selling costs)); a write-down must be
// required - allowance held, a recovery allowance held - required.
//
// Runs in the caller's transaction (writers in a savepoint). Failures: InventoryAccountingError
// with the codes below, PermissionDeniedError (inventory-value-adjustments create; recover and
// reverse), the closed-period guard's errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// What a net-realisable-value assessment rests on, for the whole stock on hand (storage units of
// the business currency, each >= 0).
struct NrvEvidence {
  int64_t expectedSellingMinor = 0;
  int64_t completionAndSellingMinor = 0;
};

struct ValueAdjustmentInput {
  std::optional<std::string> syncId;
  int64_t productId = 0;
  std::optional<int64_t> locationId;          // the main location when absent
  std::string effectiveOn;                    // business date
  int64_t amountMinor = 0;                    // storage units of the business currency, > 0
  std::string reason;                         // non-blank
  std::optional<NrvEvidence> nrvEvidence;     // an assessment against net realisable value
  std::optional<std::string> recoversSyncId;  // a recovery of this earlier NRV write-down
};

// Checks: a business date; amount > 0 and a reason ("Inventory write-down needs a positive exact
// amount and reason", invalid_adjustment); a recovery carries NRV evidence, and evidence is never
// negative ("Inventory valuation requires exact NRV evidence", nrv_evidence); a recovery needs the
// recover permission too; an existing sync id only with the same facts ("Inventory write-down
// identity has conflicting facts", identity_conflict); the date open for inventory writes; the
// product and location exist; no landed cost allocated on that stock (landed_cost_correction).
// A plain write-down: the perpetual method on the date (method_changed); no NRV allowance held on
// that stock at the date nor assessed after it (nrv_evidence); the amount within the cost on hand
// at the end of the date less the write-downs already in force there (invalid_adjustment "Inventory
// write-down exceeds the cost of the stock on hand"). An assessment: no plain write-down in force
// on that stock (nrv_evidence); a recovery names an earlier NRV write-down of the same stock and
// currency (nrv_evidence); the amount reconciles as above ("Inventory write-down or recovery does
// not reconcile to the supported NRV and FIFO costs", nrv_evidence). An assessment re-values the
// product. Answers the stored row.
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

// Every adjustment, newest first (assessments with their evidence).
Json listInventoryValueAdjustments(TransactionContext& tx);

}  // namespace kestrova::app
