#include "app/domain/ledger/posting_engine.h"

#include <cmath>
#include <map>

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/closed_period_guard.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/period_end_texts.h"
#include "app/domain/ledger/posting_environment.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// This is 2^53 - 1; up to here a double holds every whole number exactly, so an amount survives a
// reader that keeps numbers as doubles.
constexpr int64_t kMaxSafeUnits = 9007199254740991;

std::string sourceLabel(const PostingSource& source) {
  return source.sourceKind + ":" + std::to_string(source.sourceId);
}

// Marked noreturn so that decimalUnits may end in a catch block without returning a value.
[[noreturn]] void invalidAmount(const PostingSource& source) {
  throw PostingError("Invalid journal line amount for " + sourceLabel(source),
                     "invalid_line_amount");
}

// Only these codes are redirected to a money account's own ledger. A line with another code keeps
// that code's account even when it names a money account.
bool isCashRole(std::string_view code) {
  return code == "cash_on_hand" || code == "bank_account" || code == "wallet_account";
}

bool isSettledDocumentKind(std::string_view kind) {
  return kind == "invoice" || kind == "bill" || kind == "credit_note" || kind == "debit_note";
}

// The answer steers three things: whether the version and provenance are stored, whether recorded
// lines are frozen, and whether an entry survives when the lines become empty.
bool isCapturedDocument(const PostingSource& source) {
  return source.documentSyncId.has_value() && source.captureDocumentOriginal &&
         (source.sourceKind == "invoice" || source.sourceKind == "bill");
}

std::optional<int64_t> optionalInteger(const Json& value) {
  if (value.is_null())
    return std::nullopt;
  return value.get<int64_t>();
}

std::optional<std::string> optionalText(const Json& value) {
  if (value.is_null())
    return std::nullopt;
  return value.get<std::string>();
}

struct ExistingEntry {
  int64_t id = 0;
  std::string effectiveAt;
  // True when the stored entry has a posting version. A captured document whose entry lacks one
  // may still have its lines rewritten, and that write stores the version.
  bool postingRecorded = false;
};

// The sync id is derived from kind, id and event, so one source can hold a separate entry for each
// event, such as "document" and "reversal".
std::optional<ExistingEntry> findExistingEntry(TransactionContext& tx,
                                               const PostingSource& source) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT id, effective_at, document_posting_version FROM journal_entries "
      "WHERE sync_id = ?",
      {journalEntrySyncIdForSource(source.sourceKind, source.sourceId, source.sourceEvent)});
  if (!row)
    return std::nullopt;
  return ExistingEntry{row->at("id").get<int64_t>(), row->at("effective_at").get<std::string>(),
                       !row->at("document_posting_version").is_null()};
}

// Cash documents: nothing while the settlement is incomplete; once complete the receivable and
// payable lines give way to the settling payments, their realised exchange and the rounding.
std::vector<PostingLine> applyCashSettlement(TransactionContext& tx, const PostingSource& source,
                                             std::vector<PostingLine> lines,
                                             const PostingEnvironment& environment) {
  CashDocumentSettlements* settlements = environment.cashDocuments;
  if (settlements == nullptr || source.sourceEvent != "document" ||
      !isSettledDocumentKind(source.sourceKind))
    return lines;
  const std::optional<CashSettlement> settlement =
      settlements->settlementOf(tx, source.sourceKind, source.sourceId);
  if (!settlement)
    return lines;
  if (!settlement->complete)
    return {};
  std::vector<PostingLine> settled;
  for (PostingLine& line : lines) {
    if (line.accountCode != "accounts_receivable" && line.accountCode != "accounts_payable")
      settled.push_back(std::move(line));
  }
  const bool debitsCash = source.sourceKind == "invoice" || source.sourceKind == "debit_note";
  for (const CashSettlementPayment& payment : settlement->payments) {
    PostingLine line;
    line.accountCode = payment.accountCode;
    line.direction = debitsCash ? "debit" : "credit";
    line.currency = payment.currency;
    line.baseCurrency = payment.baseCurrency;
    line.exchangeRate = payment.exchangeRate;
    line.moneyAccountId = payment.moneyAccountId;
    line.description = payment.description;
    line.exactUnits = ExactUnits{payment.amountUnits, payment.baseUnits};
    settled.push_back(std::move(line));
    if (std::optional<PostingLine> exchange =
            realizedExchangeLine(payment.realizedBaseDifference, payment.baseCurrency))
      settled.push_back(std::move(*exchange));
  }
  if (settlement->roundingBaseUnits != 0) {
    PostingLine rounding;
    rounding.accountCode = "settlement_rounding";
    rounding.direction = settlement->roundingBaseUnits > 0 ? "credit" : "debit";
    rounding.currency = settlement->baseCurrency;
    const int64_t units = std::llabs(settlement->roundingBaseUnits);
    rounding.exactUnits = ExactUnits{units, units};
    settled.push_back(std::move(rounding));
  }
  return settled;
}

// Turns a money parsing failure into a PostingError, so the caller learns which source had the bad
// amount.
int64_t decimalUnits(const PostingSource& source, const std::string& amount,
                     const std::string& currency) {
  try {
    return moneyFromDecimal(amount, currency).units;
  } catch (const MoneyError&) {
    invalidAmount(source);
  }
}

// A checked line before its account is resolved.
struct UnitLine {
  // Borrowed from the vector given to toUnits, which must stay alive and unchanged until
  // resolveLines has copied what it needs.
  const PostingLine* line;
  int64_t amountUnits;
  std::string currency;
  int64_t baseUnits;
  std::string baseCurrency;
};

// Checks each line on its own and keeps the input order, which later becomes line_index. Rules
// that depend on the whole entry or its purpose are left to the two assert functions.
std::vector<UnitLine> toUnits(const PostingSource& source, const std::vector<PostingLine>& lines) {
  std::vector<UnitLine> result;
  result.reserve(lines.size());
  for (const PostingLine& line : lines) {
    UnitLine unit{&line, 0, {}, 0, {}};
    try {
      unit.currency = normalizeMoneyCurrency(line.currency);
      unit.baseCurrency = normalizeMoneyCurrency(line.baseCurrency.value_or(line.currency));
    } catch (const MoneyError&) {
      invalidAmount(source);
    }
    // Exact units win over the decimal texts, which are then not read at all. Without them, a
    // missing base amount means that the native amount also serves as the base amount.
    if (line.exactUnits) {
      unit.amountUnits = line.exactUnits->native;
      unit.baseUnits = line.exactUnits->base;
    } else {
      unit.amountUnits = decimalUnits(source, line.amount, unit.currency);
      unit.baseUnits =
          decimalUnits(source, line.baseAmount.value_or(line.amount), unit.baseCurrency);
    }
    // Zero passes here on purpose; assertPositiveAmounts decides where it is allowed.
    if (unit.amountUnits < 0 || unit.baseUnits < 0 || unit.amountUnits > kMaxSafeUnits ||
        unit.baseUnits > kMaxSafeUnits)
      invalidAmount(source);
    if (line.direction != "debit" && line.direction != "credit")
      throw PostingError("Invalid journal line direction for " + sourceLabel(source),
                         "invalid_line_direction");
    // The finite test is needed for NaN, for which the comparison with zero is false.
    if (!std::isfinite(line.exchangeRate) || line.exchangeRate <= 0)
      throw PostingError("Invalid journal line exchange rate for " + sourceLabel(source),
                         "invalid_line_rate");
    result.push_back(std::move(unit));
  }
  return result;
}

// Only base units are added up, because native amounts may be in different currencies. Any
// direction other than "debit" counts as a credit, which holds because toUnits has already refused
// other words.
void assertBalanced(const PostingSource& source, const std::vector<UnitLine>& lines) {
  int64_t debits = 0;
  int64_t credits = 0;
  for (const UnitLine& line : lines)
    (line.line->direction == "debit" ? debits : credits) += line.baseUnits;
  if (debits != credits)
    throw PostingError("Unbalanced journal entry for " + sourceLabel(source), "unbalanced_entry");
}

// Revaluation lines move base value alone (native 0); so do the lines that reverse them.
bool postsRevaluationLines(TransactionContext& tx, const PostingSource& source) {
  if (source.purpose == "fx_revaluation")
    return true;
  if (source.purpose != "reversal" || !source.reversesJournalEntryId)
    return false;
  const std::optional<Json> reversed = tx.getFirstAsync(
      "SELECT purpose FROM journal_entries WHERE id = ?", {*source.reversesJournalEntryId});
  return reversed && reversed->at("purpose") == "fx_revaluation";
}

void assertPositiveAmounts(const PostingSource& source, const std::vector<UnitLine>& lines,
                           bool revaluation) {
  for (const UnitLine& line : lines) {
    if (line.amountUnits > 0)
      continue;
    if (revaluation && line.amountUnits == 0 && line.baseUnits > 0)
      continue;
    invalidAmount(source);
  }
}

// Remembers the accounts it has found, so several lines on one code or money account cost a single
// query. One resolver serves one call of resolveLines, so its cache does not outlive the posting.
class AccountResolver {
 public:
  explicit AccountResolver(TransactionContext& tx) : tx_(tx) {}

  // The ledger a line lands on: its code's account, or the money account's ledger for a cash,
  // bank or wallet role line that names a money account.
  int64_t resolve(const PostingLine& line) {
    if (line.moneyAccountId && isCashRole(line.accountCode))
      return moneyLedger(*line.moneyAccountId);
    return byCode(line.accountCode);
  }

 private:
  int64_t byCode(const std::string& code) {
    if (auto found = codes_.find(code); found != codes_.end())
      return found->second;
    const std::optional<Json> row =
        tx_.getFirstAsync("SELECT id FROM accounts WHERE code = ?", {code});
    // Nothing is cached on a miss, and the posting stops before anything is written.
    if (!row)
      throw PostingError("Missing seeded account for code " + code, "missing_account");
    return codes_[code] = row->at("id").get<int64_t>();
  }

  int64_t moneyLedger(int64_t moneyAccountId) {
    if (auto found = ledgers_.find(moneyAccountId); found != ledgers_.end())
      return found->second;
    const std::optional<Json> row =
        tx_.getFirstAsync("SELECT id FROM accounts WHERE money_account_id = ?", {moneyAccountId});
    if (!row)
      throw PostingError("Missing chart ledger for money account " + std::to_string(moneyAccountId),
                         "missing_money_ledger");
    return ledgers_[moneyAccountId] = row->at("id").get<int64_t>();
  }

  TransactionContext& tx_;
  std::map<std::string, int64_t> codes_;
  std::map<int64_t, int64_t> ledgers_;
};

// The result owns its values, so the pointers in UnitLine are no longer needed afterwards.
std::vector<WrittenLine> resolveLines(TransactionContext& tx, const std::vector<UnitLine>& lines) {
  AccountResolver accounts(tx);
  std::vector<WrittenLine> written;
  written.reserve(lines.size());
  for (const UnitLine& unit : lines) {
    const PostingLine& line = *unit.line;
    written.push_back(WrittenLine{accounts.resolve(line), line.moneyAccountId, line.partyId,
                                  line.direction, unit.amountUnits, unit.currency, unit.baseUnits,
                                  unit.baseCurrency, line.exchangeRate, line.description});
  }
  return written;
}

// Compares without tolerance: a rate that differs in its last bit is a change, and so is a null
// description that becomes an empty text.
bool sameLine(const WrittenLine& line, const Json& stored) {
  return line.accountId == stored.at("account_id").get<int64_t>() &&
         line.partyId == optionalInteger(stored.at("party_id")) &&
         line.direction == stored.at("direction").get<std::string>() &&
         line.amountUnits == stored.at("amount_minor").get<int64_t>() &&
         line.currency == stored.at("currency").get<std::string>() &&
         line.baseUnits == stored.at("base_amount_minor").get<int64_t>() &&
         line.baseCurrency == stored.at("base_currency").get<std::string>() &&
         line.exchangeRate == stored.at("exchange_rate").get<double>() &&
         line.description == optionalText(stored.at("description"));
}

// Lines are compared by position, in the order they were stored, so the same lines in another
// order are refused too. The size test comes first and keeps the loop from reading past the end of
// stored.
void assertCapturedLinesUnchanged(TransactionContext& tx, const PostingSource& source,
                                  int64_t entryId, const std::vector<WrittenLine>& lines) {
  const std::vector<Json> stored = tx.getAllAsync(
      "SELECT account_id, party_id, direction, amount_minor, currency, base_amount_minor, "
      "base_currency, exchange_rate, description FROM journal_lines "
      "WHERE journal_entry_id = ? ORDER BY line_index, id",
      {entryId});
  bool same = stored.size() == lines.size();
  for (std::size_t index = 0; same && index < lines.size(); ++index)
    same = sameLine(lines[index], stored[index]);
  if (!same)
    throw PostingError("Invalid posting payload: the posted lines of captured document " +
                           sourceLabel(source) + " cannot change",
                       "invalid_payload");
}

// A default-constructed Json is null, which is how a missing value reaches the database as NULL.
Json nullable(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json();
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

int64_t writeEntry(TransactionContext& tx, const PostingSource& source,
                   const std::optional<ExistingEntry>& existing) {
  const bool captured = isCapturedDocument(source);
  const Json version = captured ? Json(source.postingVersion) : Json();
  const Json provenance = captured ? Json("recorded") : Json();
  // A re-post keeps the entry's id, sync id and source columns, so links to the entry stay valid.
  // The old lines go first because writeLines derives the same line sync ids again. A reserved id
  // plays no part here.
  if (existing) {
    tx.runAsync("DELETE FROM journal_lines WHERE journal_entry_id = ?", {existing->id});
    tx.runAsync(
        "UPDATE journal_entries SET effective_at = ?, description = ?, purpose = ?, "
        "document_posting_version = ?, document_posting_provenance = ?, "
        "reverses_journal_entry_id = ?, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        {source.effectiveAt, source.description, nullable(source.purpose), version, provenance,
         nullable(source.reversesJournalEntryId), existing->id});
    return existing->id;
  }
  // A null id lets SQLite assign the next one, while a reserved id, such as that of a journal
  // draft, is used as given.
  const RunResult inserted = tx.runAsync(
      "INSERT INTO journal_entries (id, sync_id, source_kind, source_id, source_event, "
      "effective_at, description, purpose, document_posting_version, "
      "document_posting_provenance, reverses_journal_entry_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {nullable(source.reservedEntryId),
       journalEntrySyncIdForSource(source.sourceKind, source.sourceId, source.sourceEvent),
       source.sourceKind, source.sourceId, source.sourceEvent, source.effectiveAt,
       source.description, nullable(source.purpose), version, provenance,
       nullable(source.reversesJournalEntryId)});
  return inserted.lastInsertRowId;
}

// Positions are stored from 0 but numbered from 1 in the sync id: the third line has line_index 2
// and number 3.
void writeLines(TransactionContext& tx, const PostingSource& source, int64_t entryId,
                const std::vector<WrittenLine>& lines) {
  int64_t index = 0;
  for (const WrittenLine& line : lines) {
    tx.runAsync(
        "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, money_account_id, "
        "party_id, line_index, direction, amount_minor, currency, base_amount_minor, "
        "base_currency, exchange_rate, description) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {journalLineSyncIdForSource(source.sourceKind, source.sourceId, source.sourceEvent,
                                    index + 1),
         entryId, line.accountId, nullable(line.moneyAccountId), nullable(line.partyId), index,
         line.direction, line.amountUnits, line.currency, line.baseUnits, line.baseCurrency,
         line.exchangeRate, nullable(line.description)});
    ++index;
  }
}

}  // namespace

namespace {

// An opening journal of the older books (one per party or money account) is a record once an
// opening document has adopted it: the old source can no longer rewrite it.
void assertLegacyOpeningWritable(TransactionContext& tx, const PostingSource& source) {
  const bool party = source.sourceKind == "party_opening_balance";
  if (!party && source.sourceKind != "money_account_opening_balance")
    return;
  if (!tx.getFirstAsync(std::string("SELECT 1 AS found FROM opening_balances WHERE legacy = 1 "
                                    "AND ") +
                            (party ? "party_id" : "money_account_id") + " = ?",
                        {source.sourceId}))
    return;
  const std::string key = std::string(kOpeningBalanceTextPrefix) + "immutable";
  throw PostingError(std::string(findPeriodEndText(key)->english), key);
}

}  // namespace

std::optional<int64_t> replacePosting(TransactionContext& tx, const PostingSource& source,
                                      std::vector<PostingLine> lines,
                                      const PostingEnvironment& environment) {
  const std::optional<ExistingEntry> existing = findExistingEntry(tx, source);
  AccountingWrite write{"book", {postingDateOf(source.effectiveAt)}, postingSourceRevision(source)};
  if (existing && postingDateOf(existing->effectiveAt) != write.affectedDates.front())
    write.affectedDates.push_back(postingDateOf(existing->effectiveAt));
  assertAccountingWriteAllowed(tx, write);
  assertLegacyOpeningWritable(tx, source);

  lines = applyCashSettlement(tx, source, std::move(lines), environment);
  const bool captured = isCapturedDocument(source);
  if (lines.empty()) {
    if (existing && !captured)
      tx.withSavepoint([&](TransactionContext& scoped) {
        scoped.runAsync("DELETE FROM journal_lines WHERE journal_entry_id = ?", {existing->id});
        scoped.runAsync("DELETE FROM journal_entries WHERE id = ?", {existing->id});
      });
    return std::nullopt;
  }

  const std::vector<UnitLine> units = toUnits(source, lines);
  assertBalanced(source, units);
  assertPositiveAmounts(source, units, postsRevaluationLines(tx, source));
  std::vector<WrittenLine> written = resolveLines(tx, units);
  if (captured && existing && existing->postingRecorded) {
    assertCapturedLinesUnchanged(tx, source, existing->id, written);
    return existing->id;
  }
  if (const auto& seam = environment.beforeWrite)
    seam(written);
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const int64_t entryId = writeEntry(scoped, source, existing);
    writeLines(scoped, source, entryId, written);
    return entryId;
  });
}

// A difference of 200 gives a credit of 200 to the gain account, and -200 a debit of 200 to the
// loss account. For zero no line is made, since assertPositiveAmounts would refuse it.
std::optional<PostingLine> realizedExchangeLine(int64_t baseDifferenceUnits,
                                                std::string_view baseCurrency) {
  if (baseDifferenceUnits == 0)
    return std::nullopt;
  PostingLine line;
  const bool gain = baseDifferenceUnits > 0;
  line.accountCode = gain ? "realized_fx_gain" : "realized_fx_loss";
  line.direction = gain ? "credit" : "debit";
  line.currency = std::string(baseCurrency);
  line.description = gain ? "Realized FX gain" : "Realized FX loss";
  const int64_t units = std::llabs(baseDifferenceUnits);
  // The line is in base currency, so the native and base amounts are the same number.
  line.exactUnits = ExactUnits{units, units};
  return line;
}

}  // namespace kestrova::app
