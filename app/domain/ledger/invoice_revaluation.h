// Foreign-exchange revaluation of an open foreign-currency receivable: the invoice's base value
// restated at the exact-date rate (or the inverse of the reverse rate), posted as an accountant
// journal of purpose fx_revaluation (source accountant_journal, event adjustment): the receivable
// (native 0, base |delta|, the customer) on one side and the unrealised exchange gain or loss
// ledger on the other. The ledger is created on first use under the chart's foreign-exchange
// gains or losses group (code unrealized_fx_gain / unrealized_fx_loss, sync id
// accountant-journal:<code>). It is reversed with postJournalReversal (accountant_journals.h),
// which refuses while a payment is matched to the invoice after the reversal date
// (journal.revaluationAllocated) or the invoice was cancelled or credited by then
// (journal.revaluedSourceChange).
//
// Eligible: a submitted credit invoice with a customer, in a foreign currency, without stock
// lines, with positive native and base totals, without allocations or credit notes dated on or
// before the revaluation date, not revalued before, and not a point-of-sale invoice (one that a
// completed point-of-sale sale references) (journal.ineligibleReceivable). Other failures:
// journal.backdatedRevaluation, journal.missingRevaluationRate, journal.noRevaluationDifference,
// journal.retryChanged (the same sync id with other content), PermissionDeniedError, the posting
// engine's errors. Runs in a savepoint; nothing is written on failure.
#pragma once

#include <cstdint>
#include <string>

#include "app/domain/ledger/accountant_journals.h"

namespace kestrova::app {

struct InvoiceRevaluationInput {
  std::string syncId;
  std::string invoiceSyncId;
  std::string effectiveOn;
  std::string reason;
};

AccountantJournal postInvoiceRevaluation(TransactionContext& tx,
                                         const InvoiceRevaluationInput& input,
                                         const DomainServices& services);

// Re-posts a stored revaluation from its fact (the posting rule of its journal).
void repostInvoiceRevaluation(TransactionContext& tx, int64_t journalId);

}  // namespace kestrova::app
