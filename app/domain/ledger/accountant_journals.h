// Accountant journals: adjustments entered by the accountant and their reversals. Each journal is
// a fact with a sync id, stored as canonical JSON in accountant_journals and posted through the
// posting engine (source accountant_journal, event adjustment or reversal). Applying the same fact
// again returns the stored row; a different fact under the same sync id is refused
// (journal.retryChanged). Facts from peers go through applyAccountantJournal.
//
// Every function runs in the caller's transaction (inside its own savepoint) and fails with
// JournalError (journal.<code>), PostingError or ClosedAccountingPeriodError; a failure leaves
// no row and no entry behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr std::string_view kAccountantJournalResource = "journal-entries";
inline constexpr int kAccountantJournalFactVersion = 1;

struct AccountantJournalLine {
  std::string accountSyncId;  // a ledger; a money account's ledger is recorded as that account
  std::string direction;      // "debit" or "credit"
  int64_t amountMinor = 0;    // storage units, exact at the currency's precision
  // A line in another currency than the business's: that currency and the line's amount in it
  // (storage units, exact at its precision, > 0); amountMinor is then its business-currency value.
  std::optional<std::string> foreignCurrency = std::nullopt;
  int64_t foreignAmountMinor = 0;
};

struct AccountantAdjustmentInput {
  std::string syncId;  // required (journal.retryChanged when empty)
  std::string effectiveOn;
  std::string reason;                          // 1 to 500 characters after trimming
  std::string evidenceRef;                     // 1 to 500 characters after trimming
  std::string currency;                        // must be the business currency
  std::optional<std::string> cashFlowSection;  // operating, investing, financing: cash lines only
  std::vector<AccountantJournalLine> lines;    // 2 to 100, debits equal credits
  // The manual journal draft whose reserved entry id the posted entry takes (then removed).
  std::optional<std::string> draftSyncId;
};

struct AccountantJournal {
  int64_t id = 0;
  std::string syncId;
  std::string effectiveOn;
  std::string purpose;
  Json fact;
  std::optional<std::string> cashFlowSection;
  std::optional<std::string> reversesSyncId;
  std::optional<std::string> evidenceRef;
  std::optional<int64_t> journalEntryId;
  std::string createdAt;
};

// "reversal:<sync id>"
std::string reversalIdentity(std::string_view syncId);

// Needs the submit permission of journal-entries (and treasury view with cash lines).
AccountantJournal postAccountantAdjustment(TransactionContext& tx,
                                           const AccountantAdjustmentInput& input,
                                           const DomainServices& services);

// Reverses the journal syncId on effectiveOn (sync id reversal:<syncId>); the original must exist
// and not be a reversal. Needs the submit permission of journal-entries.
AccountantJournal postJournalReversal(TransactionContext& tx, std::string_view syncId,
                                      std::string_view effectiveOn, std::string_view reason,
                                      const DomainServices& services);

// Applies a fact (from this device or a peer): validated as its purpose requires, stored and
// posted; the stored row when the identical fact exists.
AccountantJournal applyAccountantJournal(TransactionContext& tx, const Json& fact);

std::optional<AccountantJournal> findAccountantJournal(TransactionContext& tx,
                                                       std::string_view syncId);

// The posting rule of source kind accountant_journal: re-posts a stored journal from its fact.
void repostAccountantJournal(TransactionContext& tx, int64_t journalId);

}  // namespace kestrova::app
