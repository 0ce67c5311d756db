// The journal of a payment (source payment, event payment, "Payment <id>"): the money line for
// the whole amount; per active allocation the receivable or payable at its historical base with
// its realised exchange and settlement-rounding lines; the unapplied rest on the party account
// ("Unapplied payment"). Without allocations: the party account (advance ledgers for advances),
// or other income / other expense for a treasury payment. Inflows list the money line first,
// outflows last.
//
// A missing, draft, voided or archived payment, and one a complete cash document owns (the
// document's journal carries it), posts nothing: its entry is removed. Runs in the caller's
// transaction; failures are the posting engine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/domain/ledger/posting_request.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

void postPaymentJournal(TransactionContext& tx, int64_t paymentId);

// The source of an entry of this module (no purpose, no reserved id).
PostingSource postingSourceOf(std::string kind, int64_t id, std::string event,
                              std::string effectiveAt, std::string description);

// Removes the entry of a source that now posts nothing (through the engine, so the closed-period
// guard sees the old date); nothing when it has none.
void removePostingIfAny(TransactionContext& tx, const std::string& kind, int64_t id,
                        const std::string& event);

// A line of exact storage units (rate = base ÷ units).
PostingLine exactUnitsLine(std::string account, std::string direction, int64_t units,
                           const std::string& currency, int64_t baseUnits,
                           const std::string& baseCurrency);
// The account a settled document sits on: receivable for invoices and credit notes, payable for
// bills and debit notes; settling credits invoices and debit notes, debits bills and credit notes.
std::string settledDocumentAccount(const std::string& targetKind);
bool settlingCreditsDocument(const std::string& targetKind);
// The same lines with debit and credit exchanged.
std::vector<PostingLine> reversedLines(std::vector<PostingLine> lines);

// The party account of a payment without allocations: for advances customer_advances (inflow) or
// supplier_advances (outflow); else accounts_receivable (inflow) or accounts_payable (outflow).
std::string partyPaymentAccount(const std::string& direction, bool advance);

}  // namespace kestrova::app
