// Allocations of payment money to documents: applying part or all of a payment to an invoice,
// bill, credit note or debit note with its historical and current base values, and removing an
// allocation. The payment's journal carries the allocations, so both re-post it.
//
// Functions take the caller's transaction (safe from its thread only) and write in a savepoint.
// Failures: PaymentError (allocation.ineligible, allocation.exceedsBalance, allocation.notFound,
// allocation.alreadyRemoved, payments.sameCurrencyMismatch, payments.roundingNotConversion,
// paymentEntry.invalid, documents.cash_payment_owned), PermissionDeniedError, posting refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/money/ratio.h"
#include "app/domain/payments/payments.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/domain/payments/settlement_documents.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct PaymentAllocation {
  int64_t id = 0;
  std::string syncId;
  int64_t paymentId = 0;  // 0 for a note applied to a document
  // A note applied to a document (exactly one of these or paymentId): a credit note to an invoice,
  // a debit note to a bill; written only by an allocation action, with the note as it was.
  std::optional<int64_t> creditNoteId;
  std::optional<int64_t> debitNoteId;
  std::optional<std::string> noteBasisJson;
  std::string targetKind;
  int64_t targetId = 0;
  std::optional<int64_t> partyId;
  std::string targetCurrency;
  int64_t allocatedTargetUnits = 0;
  std::string paymentCurrency;
  int64_t allocatedPaymentUnits = 0;
  int64_t targetBaseUnits = 0;   // historical base value of the document part
  int64_t paymentBaseUnits = 0;  // historical base value of the payment part
  int64_t fxGainLossBaseUnits = 0;
  std::string settlementKind;  // receivable or immediate
  std::optional<int64_t> currentSettlementBaseUnits;
  int64_t roundingBaseUnits = 0;
  int64_t roundingTargetUnits = 0;  // document units settled beyond the tender's value
  std::optional<std::string> archivedAt;
  std::optional<std::string> effectiveDate;  // none: the payment's date
  std::optional<std::string> actionSyncId;   // the allocation action that wrote it
  std::optional<std::string> settlementAdjustmentKind;
};

struct AllocationRequest {
  int64_t paymentId = 0;
  std::string targetKind;
  int64_t targetId = 0;
  int64_t allocatedTargetUnits = 0;
  // Payment units; none: the document units converted (equal in one currency).
  std::optional<int64_t> allocatedPaymentUnits;
  // Document → base at the settlement; none: the payment's rate when the currencies are equal,
  // 1 for a base-currency document, else the document's own rate.
  std::optional<Ratio> settlementRate;
};

// A request for documentUnits of the target, payment units and rate derived.
AllocationRequest allocationRequest(int64_t paymentId, std::string targetKind, int64_t targetId,
                                    int64_t documentUnits);

// Permission treasury.payments.allocate. The payment must be live, of the document's party and in
// its settling direction; the document submitted, live and on credit (a cash document settles
// through its own payments); both amounts within what is open. Recorded as an apply allocation
// action dated today (allocation_actions.h), whose journal carries the allocation.
PaymentAllocation createPaymentAllocation(TransactionContext& tx, const AllocationRequest& request,
                                          const DomainServices& services);

// An allocation planned from the current balances of its payment and document, as written.
struct PlannedAllocation {
  PaymentAllocation allocation;
  AllocationPlan plan;
  SettlementDocument document;
  Ratio documentRate;
  int64_t sourceOpenUnits = 0;  // what the payment still had open before it
  int64_t sourceOpenBaseUnits = 0;
  OpenBalance targetOpen;  // what the document still had open before it
};
// Checks, plans and writes one allocation of a live payment (marked with the action writing it,
// dated effectiveDate). No permission check and no journal: the caller's.
PlannedAllocation writePlannedAllocation(TransactionContext& tx, const Payment& payment,
                                         const AllocationRequest& request,
                                         const DomainServices& services,
                                         const std::optional<std::string>& actionSyncId,
                                         const std::optional<std::string>& effectiveDate);
// A new payment applied at once to documents (document units each), its journal posted once.
// Permissions treasury.payments.create and allocate; the allocations as createPaymentAllocation.
struct AllocationTarget {
  std::string kind;
  int64_t id = 0;
  int64_t units = 0;
};
int64_t createAllocatedPayment(TransactionContext& tx, const PaymentInput& input,
                               const std::vector<AllocationTarget>& targets,
                               const DomainServices& services);

// Permission treasury.payments.unallocate: a remove allocation action dated today without reason
// (allocation_actions.h).
void removePaymentAllocation(TransactionContext& tx, int64_t allocationId,
                             const DomainServices& services);

std::optional<PaymentAllocation> findAllocation(TransactionContext& tx, int64_t allocationId);
// The allocations a payment's own journal carries: those written with the payment (not by an
// action), active or closed by a later action.
std::vector<PaymentAllocation> journalAllocationsOfPayment(TransactionContext& tx,
                                                           int64_t paymentId);
// The allocations an action closed (removal or cancellation), oldest first.
std::vector<PaymentAllocation> allocationsClosedBy(TransactionContext& tx,
                                                   const std::string& actionSyncId);

// The active allocations of a payment, oldest first.
std::vector<PaymentAllocation> activeAllocationsOfPayment(TransactionContext& tx,
                                                          int64_t paymentId);
// The active allocations that settle a document, oldest first.
std::vector<PaymentAllocation> activeAllocationsOfTarget(TransactionContext& tx,
                                                         const std::string& targetKind,
                                                         int64_t targetId);

// Writes one allocation row as given (no checks); used by the allocation and cash paths.
int64_t insertAllocationRow(TransactionContext& tx, const PaymentAllocation& allocation,
                            const std::optional<double>& settlementRate,
                            const DomainServices& services);

}  // namespace kestrova::app
