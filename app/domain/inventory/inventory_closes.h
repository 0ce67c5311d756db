// Inventory periods and their closes. Periods of kind inventory follow each other without gap or
// overlap; each has closes numbered by revision, of which at most one is in force:
//   draft -> reviewed (evidence frozen behind its digest) -> closed (journal posted, period locked)
//   -> superseded (reopened: journal reversed, lock lifted), or reviewed -> superseded by a
//   revised draft.
// The preview values the stock at the period end with the first-in-first-out replay, takes the
// period's amounts from the ledger and the cost layers, lists every blocker that prevents a review
// and plans the close journal (inventory_close_plan.h).
//
// Every write runs in a savepoint of the caller's transaction: a failure leaves nothing written.
// Failures: InventoryAccountingError with the codes period_conflict, period_gap, method_changed,
// currency_missing, close_blocked (its message lists the blockers), review_stale,
// count_basis_changed, reconciliation_failed, missing_account, not_closed, dependent_close,
// reason_required, reference_unavailable; PermissionDeniedError; ClosedAccountingPeriodError.
// Write-downs: the period's plain write-downs (posted, never reversed) are its write-down amount;
// the residual at a date is, per product and location, the write-downs in force capped at the
// cost still on hand; the ending value is the stock's cost less that residual and the valuation
// allowance, and the release is residual before + period write-downs - residual at the end
// (invalid_write_down_release when negative). Inward freight is the period's bill freight on the
// chart's inward-freight ledger. A delivery note that moved stock by the end date but is neither
// an earned delivery posted by then nor billed by then is the blocker unresolved_delivery_cutoff.
// Purchases: a purchase or supplier return of the period whose stock cost is unknown, or (perpetual
// method) an inward-freight line of a classified bill of the period not yet allocated as a landed
// cost, is the blocker incomplete_purchase_allocation; a purchase journal, purchase layer or
// landed cost of the period in another base currency is mixed_purchase_base_currency.
// The valuation allowance: under the periodic method the close moves what the period's sales and
// shortages (count and manual issues) released of it out of the allowance, to the cost of sales
// and to the shortages; the perpetual method posted that with each issue. An allowance at the
// start or at the end that the replay can no longer place on its stock, or that is held in
// another currency, is the blocker incomplete_impairment_at_start / incomplete_impairment_at_end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/domain/inventory/inventory_close_plan.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

struct InventoryClosePreview {
  std::string startDate;
  std::string endDate;
  std::string method;
  std::optional<std::string> policyRevisionSyncId;
  std::string currency;
  CloseAmounts amounts;
  std::string sourceDigest;
  std::string evidenceDigest;  // the review digest
  std::vector<std::string> blockers;
  ClosePlan plan;
  std::vector<std::string> evidencePages;  // canonical texts, when retained
};
Json toJson(const InventoryClosePreview& preview);

// Creates the period and its draft close of revision 1 (permission inventory-closes.create).
// Answers the close.
Json createInventoryCloseDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& startDate, const std::string& endDate);

// Moves the period of a draft close to new dates (permission inventory-closes.update), under the
// checks of a new period with the period itself left out: not_draft for a close past its draft,
// or for a period that an earlier revision was reviewed or closed over; period_conflict,
// period_gap (before and after), method_changed. Answers the close.
Json updateInventoryCloseDraft(TransactionContext& tx, const DomainServices& services,
                               const std::string& syncId, const std::string& startDate,
                               const std::string& endDate);

InventoryClosePreview previewInventoryClose(TransactionContext& tx, const std::string& startDate,
                                            const std::string& endDate, bool retainEvidence = true);

// Reviews the draft of the period (permission inventory-closes.update): blockers fail
// close_blocked; a reviewed close with the same digest is answered as it is.
Json reviewInventoryClose(TransactionContext& tx, const DomainServices& services,
                          const std::string& startDate, const std::string& endDate);

// Approves a reviewed close (permission inventory-closes.finalize): posts its journal and locks
// the period for inventory. approver: who approved (the installation or user).
Json approveInventoryClose(TransactionContext& tx, const DomainServices& services,
                           const std::string& syncId, const std::string& approver);

struct CloseReopening {
  std::string syncId;
  std::string reason;
  std::string actorSyncId;
  // Whether the caller holds accounting.inventory_method.change, which the domain's permission
  // seam does not carry; needed to reopen a close that a method conversion starts from.
  bool methodChangeGranted = false;
};
// Reopens the newest closed close (permission inventory-closes.delete): reverses its journal,
// lifts its lock and supersedes it. A close that a method conversion starts from also needs
// methodChangeGranted (PermissionDeniedError accounting.inventory_method.change otherwise); its
// lock becomes open-ended from the new method's first day, so nothing posts under the new method
// while the period before it is open, until a new revision of that period is approved.
Json reopenInventoryClose(TransactionContext& tx, const DomainServices& services,
                          const CloseReopening& reopening);

// Replaces a reviewed or superseded close by a new draft revision of its period (permission
// inventory-closes.update); a newer revision that already exists is answered instead.
Json reviseInventoryCloseReview(TransactionContext& tx, const DomainServices& services,
                                const std::string& syncId);

Json findInventoryClose(TransactionContext& tx, const std::string& syncId);
Json listInventoryCloses(TransactionContext& tx);

// The earliest date of any live stock movement, when there is one.
std::optional<std::string> earliestInventoryActivity(TransactionContext& tx);

}  // namespace kestrova::app
