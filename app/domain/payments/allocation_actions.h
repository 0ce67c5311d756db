// Allocation actions: every user-level change of the allocations of existing payments and notes
// is recorded as an ordered action naming its links, the payments' allocation bases and its
// predecessors (the latest earlier action touching each of its members and its party).
//   apply           allocates part of a payment, or of a credit or debit note, to a document
//                   (its own journal carries it),
//   remove          closes an allocation (its journal reverses the allocation's),
//   cancel_payment  voids or archives a party payment with allocation history, closing its active
//                   allocations; the payment keeps its journal and gains a dated cancellation
//                   entry (source payment, event allocation).
// An action is `pending` (queued for the server) in a workspace in business mode and `local` in
// a personal one. Action rows are facts: only their sharing status changes later.
//
// Functions take the caller's transaction (safe from its thread only) and write everything in one
// savepoint: the action, its members and dependencies, the allocation rows and the journals.
// Failures: PaymentError (allocation.keyChanged, allocation.invalidDate, allocation.reasonTooLong,
// allocation.alreadyRemoved, allocation.ownedAdjustment, allocation.incompleteReceipt,
// allocation.notFound, documents.cash_payment_owned and the allocation refusals of
// payment_allocations.h), PermissionDeniedError, posting refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/payments/payment_allocations.h"
#include "app/domain/store/domain_services.h"
#include "base/json.h"

namespace kestrova::app {

struct AllocationAction {
  int64_t id = 0;
  std::string syncId;
  std::string kind;  // apply, remove, cancel_payment
  std::optional<int64_t> partyId;
  std::string direction;
  std::string effectiveDate;
  std::string status;  // local, pending, admitted, conflict, waiting
  Json payload;
};

struct AllocationActionOptions {
  // The operation's identity: saving again with the same key and the same content returns the
  // recorded action; other content fails allocation.keyChanged. None: a new identity.
  std::optional<std::string> key;
  std::optional<std::string> date;  // business date, not after today; none: today
};

// Permission treasury.payments.allocate: an apply action of one allocation of a live party
// payment to a document, planned from the current balances.
AllocationAction saveAllocation(TransactionContext& tx, const AllocationRequest& request,
                                const AllocationActionOptions& options,
                                const DomainServices& services);

struct NoteAllocationRequest {
  std::string noteKind;  // credit_note (applied to an invoice) or debit_note (to a bill)
  int64_t noteId = 0;
  int64_t targetId = 0;        // the invoice or bill
  int64_t allocatedUnits = 0;  // storage units of the shared currency
};
// Permission treasury.payments.allocate: an apply action of a submitted credit-terms note to an
// open submitted credit-terms document of the same party, currency and base currency, dated
// (options.date, default today) on or after both. The amount must be within what the note and
// the document still have open (allocation.exceedsBalance). A price allowance, another party or
// currency fails allocation.ineligible; a cash document documents.cash_payment_owned; a date
// before either document allocation.invalidDate, and one before a removal already made on the
// note or the document allocation.backdated. Its journal moves the amount from the note to
// the document on the party's receivable (credit notes) or payable (debit notes), with any
// realised exchange difference of the note.
AllocationAction saveNoteAllocation(TransactionContext& tx, const NoteAllocationRequest& request,
                                    const AllocationActionOptions& options,
                                    const DomainServices& services);

struct AllocationRemoval {
  int64_t allocationId = 0;
  std::optional<std::string> key;
  std::optional<std::string> date;  // none: today
  std::string reason;               // at most 1000 characters
};
// Permission treasury.payments.unallocate: a remove action. Only active receivable allocations of
// payments or notes to invoices or bills; a cash document's settlement is refused
// (documents.cash_payment_owned), an accepted difference allocation.ownedAdjustment, and a note's
// removal dated before its application allocation.backdated.
AllocationAction removeAllocation(TransactionContext& tx, const AllocationRemoval& removal,
                                  const DomainServices& services);

// True when the payment is a party payment without treasury item, advance or cash settlement
// that has (or had) allocations: withdrawing it goes through cancelOrdinaryPayment.
bool isOrdinaryPaymentWithAllocationHistory(TransactionContext& tx, const Payment& payment);

// A cancel_payment action dated today; mode "void" or "archive". No permission check (the
// caller's withdrawal checks treasury.payments.delete). A member of a combined receipt whose
// other members are not all present fails allocation.incompleteReceipt.
AllocationAction cancelOrdinaryPayment(TransactionContext& tx, int64_t paymentId,
                                       const std::string& mode, const DomainServices& services);

// The journal of an action (source payment_allocation_action, event allocation, dated the action
// date): per link the payment side on the party account at its historical payment base, the
// document side at its historical document base, the realised exchange lines of both sides and
// the proven conversion rounding; reversed for a removal. Nothing for a cancellation, or for an
// action that is not local, pending or admitted.
void postAllocationActionJournal(TransactionContext& tx, int64_t actionId);

// The cancellation entry of a cancelled payment (source payment, event allocation, dated its
// cancellation): the payment's money and party lines reversed, and every allocation its
// cancellation closed reversed. Removed when the payment has no cancellation.
void postPaymentCancellationJournal(TransactionContext& tx, const Payment& payment);

// The actions of a party (or of every party), oldest first, 50 a page.
std::vector<AllocationAction> listAllocationActions(TransactionContext& tx,
                                                    std::optional<int64_t> partyId, int64_t page);

// The allocation an apply action wrote (its first link).
PaymentAllocation requireAllocationWrittenBy(TransactionContext& tx,
                                             const std::string& actionSyncId);

}  // namespace kestrova::app
