// What a posting rule hands the engine: the source whose entry is replaced and its lines, and the
// identities derived from the source. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Amounts already in storage units (ten-thousandths); they take precedence over the decimals.
struct ExactUnits {
  int64_t native = 0;
  int64_t base = 0;
};

// One line as a posting rule states it.
struct PostingLine {
  // A posting role (cash_on_hand, sales_revenue, ...) or any account code (chart:..., money:...).
  std::string accountCode;
  std::string direction;  // "debit" or "credit"
  // Decimal currency units as text ("12.50"); ignored when exactUnits is given.
  std::string amount;
  std::string currency;
  std::optional<std::string> baseAmount;    // defaults to amount
  std::optional<std::string> baseCurrency;  // defaults to currency
  double exchangeRate = 1;
  std::optional<int64_t> moneyAccountId;
  std::optional<int64_t> partyId;
  std::optional<std::string> description;
  std::optional<ExactUnits> exactUnits;
};

// The source whose entry a posting replaces.
struct PostingSource {
  std::string sourceKind;   // invoice, bill, payment, accountant_journal, ...
  int64_t sourceId = 0;     // the source row's id
  std::string sourceEvent;  // document, payment, adjustment, reversal, ...
  std::string effectiveAt;  // date or date-time; the first ten characters are the posting date
  std::string description;
  std::optional<std::string> purpose;      // adjustment, opening, fiscal_transfer, fx_revaluation,
                                           // reversal
  std::optional<int64_t> reservedEntryId;  // the id the new entry takes (manual journal drafts)
  // Set on an invoice or bill whose posting facts are captured.
  std::optional<std::string> documentSyncId;
  int postingVersion = 1;  // 1, or 2 for classified documents
  bool captureDocumentOriginal = true;
  // A linked reversal names the entry it reverses.
  std::optional<int64_t> reversesJournalEntryId;
};

// "acct-<code>"
std::string accountSyncIdForCode(std::string_view code);
// "je-<kind>-<id>-<event>"
std::string journalEntrySyncIdForSource(std::string_view kind, int64_t id, std::string_view event);
// "jl-<kind>-<id>-<event>-<n>", n counted from 1.
std::string journalLineSyncIdForSource(std::string_view kind, int64_t id, std::string_view event,
                                       int64_t n);
// "<kind>:<id>:<event>", the revision the closed-period guard reports.
std::string postingSourceRevision(const PostingSource& source);

}  // namespace kestrova::app
