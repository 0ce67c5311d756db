// Physical stock counts: a draft at a cut-off date whose lines hold the counted quantity of each
// product at each location, together with the quantity the stock showed when the count was
// prepared; posting turns every difference into an adjustment movement dated the cut-off (gains at
// the unit cost the counter entered, losses taken first in first out by the re-valuation), stores
// the lines as digested pages of 100 and seals the count with a chained digest
// (inventory_count_digest.h). A correcting count supersedes a posted one: the posted count's
// movements are withdrawn and the correction's take their place.
//
// Every function runs in a savepoint of the caller's transaction: a failure leaves nothing
// written. Failures are InventoryAccountingError with these codes: count_exists, not_draft,
// invalid_quantity, gain_cost_required, reference_unavailable, count_basis_changed,
// incomplete_count, reason_required, invalid_date; PermissionDeniedError;
// ClosedAccountingPeriodError for a cut-off inside a closed inventory period.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

// A count that replaces a posted one at the same cut-off.
struct CountCorrection {
  std::string supersedesSyncId;
  std::string reason;
  std::string actorSyncId;
};

struct CountLineInput {
  int64_t productId = 0;
  int64_t locationId = 0;
  double countedQty = 0;                     // finite, >= 0
  double expectedQty = 0;                    // the stock the screen showed (finite, >= 0)
  std::optional<int64_t> gainUnitCostMinor;  // storage units; required (>= 0) for a gain
};

// Rows of at most this many lines make one page of a posted count.
inline constexpr size_t kCountPageLines = 100;

// Creates a draft count at the cut-off (permission inventory-counts.create; a correction also
// inventory-counts.delete, a reason and an actor). Answers the count.
Json createInventoryCountDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& effectiveOn,
                               const std::optional<CountCorrection>& correction = std::nullopt);

// Saves lines of a draft (inserting or replacing the line of each product and location), in
// batches of kCountPageLines. Every line's expected quantity must still equal the stock at the
// cut-off. Answers the count.
Json saveInventoryCountDraftLines(TransactionContext& tx, const DomainServices& services,
                                  const std::string& syncId,
                                  const std::vector<CountLineInput>& lines);

// Replaces every line of a draft by these lines, provided the draft's stored lines are exactly
// lastSaved, the lines the caller last read (in any order; none when nothing was saved yet):
// otherwise count_basis_changed and nothing is written, so that two people editing one draft do
// not overwrite each other unseen. The lines are then saved as saveInventoryCountDraftLines does.
Json replaceInventoryCountDraftLines(TransactionContext& tx, const DomainServices& services,
                                     const std::string& syncId,
                                     const std::vector<CountLineInput>& lines,
                                     const std::vector<CountLineInput>& lastSaved);

// The lines a count at the cut-off needs: every stock-tracking product at every location that has
// or had stock by then, with the expected quantity, in product and location order. A correction
// leaves out the movements of the count it corrects.
Json readInventoryCountLineDefaults(
    TransactionContext& tx, const std::string& effectiveOn,
    const std::optional<std::string>& correctedSyncId = std::nullopt);

// Posts a draft (permission inventory-counts.submit). Answers the count.
Json postInventoryCount(TransactionContext& tx, const DomainServices& services,
                        const std::string& syncId);

// Whether the stock a count was taken against still stands: every line's expected quantity equals
// the stock at the cut-off without the count's own movements, and no product or location that a
// count at the cut-off needs is missing.
bool inventoryCountBasisHolds(TransactionContext& tx, const std::string& syncId);

// The count with its lines and pages; fails reference_unavailable when there is none.
Json findInventoryCount(TransactionContext& tx, const std::string& syncId);
// Every count, newest cut-off first.
Json listInventoryCounts(TransactionContext& tx);

}  // namespace kestrova::app
