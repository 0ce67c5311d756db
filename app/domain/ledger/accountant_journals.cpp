#include "app/domain/ledger/accountant_journals.h"

#include <set>
#include <tuple>
#include <utility>

#include "app/domain/calendar/business_date.h"
#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/linked_reversal.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"
#include "base/canonical_json.h"
#include "base/json_members.h"
#include "base/trim.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

constexpr std::size_t kMaxTextUnits = 500;
constexpr std::size_t kMinLines = 2;
constexpr std::size_t kMaxLines = 100;
// This is 2^53 - 1. A hundred lines at this limit add up to about 9.0e17, well inside int64_t, so
// the debit and credit totals cannot overflow.
constexpr int64_t kMaxSafeUnits = 9007199254740991;
const std::set<std::string> kCashFlowSections = {"operating", "investing", "financing"};

std::string trimmed(std::string_view text) {
  return std::string(trimAscii(text));
}

// The trimmed text when it has 1 to 500 UTF-16 units, else nothing.
std::optional<std::string> boundedText(std::string_view text) {
  // Trimming comes before measuring, so surrounding spaces do not use up the limit and a text of
  // spaces alone counts as empty. Text whose length cannot be determined is refused as well.
  std::string value = trimmed(text);
  const std::optional<size_t> units = utf16Length(value);
  if (value.empty() || !units || *units > kMaxTextUnits)
    return std::nullopt;
  return value;
}

// Being noreturn, it may end a function that must return a value, as in applyFact.
[[noreturn]] void invalidFact(const std::string& why) {
  throw PostingError("Invalid accountant journal payload: " + why, "invalid_payload");
}

// Demands a JSON string: a missing member, null or a number fails. An empty string passes, so
// callers that need content check it with boundedText.
std::string requiredText(const Json& fact, std::string_view name) {
  const Json& value = memberOrNull(fact, name);
  if (!value.is_string())
    invalidFact(std::string(name) + " is required");
  return value.get<std::string>();
}

// Anything but a string, a null column included, becomes nothing rather than an error.
std::optional<std::string> optionalText(const Json& value) {
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// Falls back to the default currency while the settings row does not exist.
std::string businessCurrency(TransactionContext& tx) {
  const std::optional<Json> row =
      tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return row ? row->at("currency").get<std::string>() : std::string(kDefaultCurrency);
}

// Answers the trimmed reason. Callers that only want the check ignore the result.
std::string validatedReason(std::string_view reason) {
  std::optional<std::string> value = boundedText(reason);
  if (!value)
    throw JournalError("reasonRequired");
  return *value;
}

void assertEffectiveOn(std::string_view date) {
  assertBusinessDate(date);
}

AccountantJournal journalFromRow(const Json& row) {
  AccountantJournal journal;
  journal.id = row.at("id").get<int64_t>();
  journal.syncId = row.at("sync_id").get<std::string>();
  journal.effectiveOn = row.at("effective_on").get<std::string>();
  journal.purpose = row.at("purpose").get<std::string>();
  // The fact is kept as text and parsed again on each read; storedJournal and
  // repostAccountantJournal work from this parsed copy.
  journal.fact = Json::parse(row.at("fact_json").get<std::string>());
  journal.cashFlowSection = optionalText(row.at("cash_flow_section"));
  journal.reversesSyncId = optionalText(row.at("reverses_sync_id"));
  journal.evidenceRef = optionalText(row.at("evidence_ref"));
  // Stays unset while the ledger holds no entry for the journal.
  if (!row.at("entry_id").is_null())
    journal.journalEntryId = row.at("entry_id").get<int64_t>();
  journal.createdAt = row.at("created_at").get<std::string>();
  return journal;
}

// The entry is fetched by a subquery, so a journal without one is still returned, with entry_id
// null. The text ends in a space for the WHERE clause that callers append.
constexpr const char* kJournalSelect =
    "SELECT journal.id AS id, journal.sync_id AS sync_id, journal.effective_on AS effective_on, "
    "journal.purpose AS purpose, journal.fact_json AS fact_json, "
    "journal.cash_flow_section AS cash_flow_section, journal.reverses_sync_id AS "
    "reverses_sync_id, journal.evidence_ref AS evidence_ref, journal.created_at AS created_at, "
    "(SELECT entry.id FROM journal_entries AS entry WHERE entry.source_kind = "
    "'accountant_journal' AND entry.source_id = journal.id) AS entry_id "
    "FROM accountant_journals AS journal ";

// For ids that are known to exist; a miss throws, whereas findAccountantJournal answers nothing.
AccountantJournal journalById(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row =
      tx.getFirstAsync(std::string(kJournalSelect) + "WHERE journal.id = ?", {id});
  if (!row)
    throw PostingError("Accountant journal " + std::to_string(id) + " not found", "not_found");
  return journalFromRow(*row);
}

// A ledger named by sync id, as an adjustment may use it.
struct JournalAccount {
  std::string code;
  std::optional<int64_t> moneyAccountId;
};

JournalAccount eligibleAccount(TransactionContext& tx, const std::string& syncId) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT account.code AS code, account.is_group AS is_group, "
      "account.money_account_id AS money_account_id, money.archived_at AS archived_at "
      "FROM accounts AS account LEFT JOIN money_accounts AS money "
      "ON money.id = account.money_account_id WHERE account.sync_id = ?",
      {syncId});
  // Because of the left join, archived_at is null both for a ledger with no money account and for
  // one whose money account is active, so one test covers both. An unknown ledger, a group and an
  // archived money account all give the same error.
  if (!row || row->at("is_group").get<int64_t>() != 0 || !row->at("archived_at").is_null())
    throw JournalError("ineligibleAccount");
  JournalAccount account{row->at("code").get<std::string>(), std::nullopt};
  if (!row->at("money_account_id").is_null())
    account.moneyAccountId = row->at("money_account_id").get<int64_t>();
  return account;
}

// The adjustment fact of the input, its shape checked (not yet against the database).
Json adjustmentFact(const AccountantAdjustmentInput& input) {
  if (trimmed(input.syncId).empty())
    throw JournalError("retryChanged");
  const std::optional<std::string> evidence = boundedText(input.evidenceRef);
  if (!evidence)
    throw JournalError("evidenceRequired");
  Json lines = Json::array();
  for (const AccountantJournalLine& line : input.lines) {
    Json written = {{"accountSyncId", line.accountSyncId},
                    {"direction", line.direction},
                    {"amountMinor", line.amountMinor}};
    if (line.foreignCurrency) {
      written["foreignCurrency"] = *line.foreignCurrency;
      written["foreignAmountMinor"] = line.foreignAmountMinor;
    }
    lines.push_back(std::move(written));
  }
  return {{"version", kAccountantJournalFactVersion},
          {"syncId", trimmed(input.syncId)},
          {"purpose", "adjustment"},
          {"effectiveOn", input.effectiveOn},
          {"reason", validatedReason(input.reason)},
          {"evidenceRef", *evidence},
          {"currency", input.currency},
          {"cashFlowSection", nullable(input.cashFlowSection)},
          {"lines", lines}};
}

// Keeps each line together with its resolved ledger, so posting needs no second lookup.
struct CheckedLine {
  AccountantJournalLine line;
  JournalAccount account;
};

// A foreign line's currency (supported, not the business currency) and amount (exact at its
// precision).
std::pair<std::string, int64_t> checkedForeignAmount(const Json& currency, const Json& amount,
                                                     const std::string& businessCurrency) {
  if (!currency.is_string() || !amount.is_number_integer())
    throw JournalError("adjustmentLines");
  const std::string code = currency.get<std::string>();
  int precision = 0;
  try {
    precision = postingPrecision(code);
  } catch (const MoneyError&) {
    throw JournalError("adjustmentLines");
  }
  if (normalizeMoneyCurrency(code) != code || code == businessCurrency)
    throw JournalError("adjustmentLines");
  int64_t step = 1;
  for (int digits = precision; digits < 4; ++digits)
    step *= 10;
  const int64_t units = amount.get<int64_t>();
  if (units <= 0 || units > kMaxSafeUnits || units % step != 0)
    throw JournalError("adjustmentLines");
  return {code, units};
}

// The lines of an adjustment fact checked against the rules and the chart.
std::vector<CheckedLine> checkedAdjustmentLines(TransactionContext& tx, const Json& fact,
                                                const std::string& currency) {
  const Json& lines = memberOrNull(fact, "lines");
  if (!lines.is_array() || lines.size() < kMinLines || lines.size() > kMaxLines)
    throw JournalError("adjustmentLines");
  int precision = 0;
  try {
    precision = postingPrecision(currency);
  } catch (const MoneyError&) {
    throw JournalError("currencyChanged");
  }
  int64_t step = 1;
  for (int digits = precision; digits < 4; ++digits)
    step *= 10;
  std::vector<CheckedLine> checked;
  int64_t debits = 0;
  int64_t credits = 0;
  for (const Json& line : lines) {
    const Json& amount = memberOrNull(line, "amountMinor");
    const std::string direction = requiredText(line, "direction");
    if (!amount.is_number_integer() || (direction != "debit" && direction != "credit"))
      throw JournalError("adjustmentLines");
    const int64_t units = amount.get<int64_t>();
    if (units <= 0 || units > kMaxSafeUnits || units % step != 0)
      throw JournalError("adjustmentLines");
    (direction == "debit" ? debits : credits) += units;
    const std::string accountSyncId = requiredText(line, "accountSyncId");
    // The account first: a throw inside the braces would destroy their parts twice (GCC 12).
    JournalAccount account = eligibleAccount(tx, accountSyncId);
    CheckedLine next{{accountSyncId, direction, units, std::nullopt, 0}, std::move(account)};
    if (const Json& foreign = memberOrNull(line, "foreignCurrency"); !foreign.is_null())
      std::tie(next.line.foreignCurrency, next.line.foreignAmountMinor) =
          checkedForeignAmount(foreign, memberOrNull(line, "foreignAmountMinor"), currency);
    checked.push_back(std::move(next));
  }
  if (debits != credits)
    throw JournalError("adjustmentLines");
  return checked;
}

// The check that makes applying a fact repeatable. Nothing means the sync id is new, a journal
// means the same fact was applied before, and different content under the same sync id throws.
std::optional<AccountantJournal> storedJournal(TransactionContext& tx, const std::string& syncId,
                                               const Json& fact) {
  std::optional<AccountantJournal> existing = findAccountantJournal(tx, syncId);
  // Both sides are put in canonical form, so the order of members does not count as a change.
  if (existing && canonicalJson(existing->fact) != canonicalJson(fact))
    throw JournalError("retryChanged");
  return existing;
}

std::vector<PostingLine> adjustmentPostingLines(const std::vector<CheckedLine>& lines,
                                                const std::string& currency) {
  std::vector<PostingLine> posting;
  for (const CheckedLine& checked : lines) {
    PostingLine line;
    line.accountCode = checked.account.code;
    line.direction = checked.line.direction;
    line.currency = checked.line.foreignCurrency.value_or(currency);
    line.baseCurrency = currency;
    line.moneyAccountId = checked.account.moneyAccountId;
    line.exactUnits = ExactUnits{
        checked.line.foreignCurrency ? checked.line.foreignAmountMinor : checked.line.amountMinor,
        checked.line.amountMinor};
    posting.push_back(std::move(line));
  }
  return posting;
}

void postAdjustment(TransactionContext& tx, int64_t journalId, const Json& fact,
                    const std::vector<CheckedLine>& lines, std::optional<int64_t> reservedEntryId,
                    const PostingEnvironment& environment) {
  PostingSource source;
  source.sourceKind = "accountant_journal";
  source.sourceId = journalId;
  source.sourceEvent = "adjustment";
  source.effectiveAt = fact.at("effectiveOn").get<std::string>();
  source.description = fact.at("reason").get<std::string>();
  source.purpose = "adjustment";
  source.reservedEntryId = reservedEntryId;
  replacePosting(tx, source, adjustmentPostingLines(lines, fact.at("currency").get<std::string>()),
                 environment);
}

struct ApplyOptions {
  const DomainServices* services = nullptr;  // set for this device's own user actions
  std::optional<int64_t> reservedEntryId;
};

AccountantJournal applyAdjustment(TransactionContext& tx, const Json& fact,
                                  const ApplyOptions& options) {
  const std::string syncId = requiredText(fact, "syncId");
  if (std::optional<AccountantJournal> existing = storedJournal(tx, syncId, fact))
    return *existing;
  const std::string currency = requiredText(fact, "currency");
  if (normalizeMoneyCurrency(currency) != currency || currency != businessCurrency(tx))
    throw JournalError("currencyChanged");
  assertEffectiveOn(requiredText(fact, "effectiveOn"));
  validatedReason(requiredText(fact, "reason"));
  if (!boundedText(requiredText(fact, "evidenceRef")))
    throw JournalError("evidenceRequired");
  const std::vector<CheckedLine> lines = checkedAdjustmentLines(tx, fact, currency);
  bool cashLines = false;
  for (const CheckedLine& line : lines)
    cashLines = cashLines || line.account.moneyAccountId.has_value();
  const std::optional<std::string> section = optionalText(memberOrNull(fact, "cashFlowSection"));
  if (cashLines ? (!section || !kCashFlowSections.count(*section)) : section.has_value())
    throw JournalError("cashFlowSection");
  if (cashLines && options.services)
    requirePermission(*options.services, "money-accounts", "view");

  const RunResult inserted = tx.runAsync(
      "INSERT INTO accountant_journals (sync_id, effective_on, purpose, fact_json, "
      "cash_flow_section, evidence_ref) VALUES (?, ?, 'adjustment', ?, ?, ?)",
      {syncId, fact.at("effectiveOn"), canonicalJson(fact), nullable(section),
       fact.at("evidenceRef")});
  postAdjustment(tx, inserted.lastInsertRowId, fact, lines, options.reservedEntryId,
                 postingEnvironmentOf(options.services));
  return journalById(tx, inserted.lastInsertRowId);
}

// Finds the ledger entry to be reversed. Entries with the event reversal are excluded, and a
// journal that was never posted is an error, since there would be nothing to reverse.
int64_t originalEntryId(TransactionContext& tx, const AccountantJournal& original) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT id FROM journal_entries WHERE source_kind = 'accountant_journal' "
      "AND source_id = ? AND source_event != 'reversal'",
      {original.id});
  if (!row)
    throw PostingError("Accountant journal " + original.syncId + " has no journal entry",
                       "not_posted");
  return row->at("id").get<int64_t>();
}

void postReversal(TransactionContext& tx, int64_t journalId, const Json& fact,
                  const AccountantJournal& original, const PostingEnvironment& environment) {
  insertLinkedReversal(
      tx, originalEntryId(tx, original),
      LinkedReversal{"accountant_journal", journalId, fact.at("effectiveOn").get<std::string>(),
                     fact.at("reason").get<std::string>()},
      environment);
}

// Refusing a reversal as the original keeps chains to one step. An amount that was reversed by
// mistake has to be entered as a new adjustment.
AccountantJournal originalOf(TransactionContext& tx, const std::string& reversesSyncId) {
  std::optional<AccountantJournal> original = findAccountantJournal(tx, reversesSyncId);
  if (!original)
    throw PostingError("Accountant journal " + reversesSyncId + " not found", "not_found");
  if (original->purpose == "reversal")
    throw PostingError("A reversal journal cannot be reversed", "reversal_of_reversal");
  return *original;
}

AccountantJournal applyReversal(TransactionContext& tx, const Json& fact,
                                const ApplyOptions& options) {
  const std::string syncId = requiredText(fact, "syncId");
  const std::string reverses = requiredText(fact, "reversesSyncId");
  if (syncId != reversalIdentity(reverses))
    invalidFact("a reversal's sync id is reversal:<original sync id>");
  if (std::optional<AccountantJournal> existing = storedJournal(tx, syncId, fact))
    return *existing;
  const std::string currency = requiredText(fact, "currency");
  if (currency != businessCurrency(tx))
    throw JournalError("currencyChanged");
  assertEffectiveOn(requiredText(fact, "effectiveOn"));
  validatedReason(requiredText(fact, "reason"));
  const AccountantJournal original = originalOf(tx, reverses);
  const std::optional<Json> delta = tx.getFirstAsync(
      "SELECT invoice_id, base_delta_minor FROM accountant_journals WHERE id = ?", {original.id});
  const Json negated = delta->at("base_delta_minor").is_null()
                           ? Json()
                           : Json(-delta->at("base_delta_minor").get<int64_t>());
  const RunResult inserted = tx.runAsync(
      "INSERT INTO accountant_journals (sync_id, effective_on, purpose, fact_json, invoice_id, "
      "base_delta_minor, reverses_sync_id) VALUES (?, ?, 'reversal', ?, ?, ?, ?)",
      {syncId, fact.at("effectiveOn"), canonicalJson(fact), delta->at("invoice_id"), negated,
       reverses});
  postReversal(tx, inserted.lastInsertRowId, fact, original,
               postingEnvironmentOf(options.services));
  return journalById(tx, inserted.lastInsertRowId);
}

AccountantJournal applyFact(TransactionContext& tx, const Json& fact, const ApplyOptions& options) {
  if (!fact.is_object() || memberOrNull(fact, "version") != Json(kAccountantJournalFactVersion))
    invalidFact("unsupported fact version");
  const std::string purpose = requiredText(fact, "purpose");
  return tx.withSavepoint([&](TransactionContext& scoped) {
    if (purpose == "adjustment")
      return applyAdjustment(scoped, fact, options);
    if (purpose == "reversal")
      return applyReversal(scoped, fact, options);
    invalidFact("unsupported purpose " + purpose);
  });
}

void recordUserAction(TransactionContext& tx, const DomainServices& services,
                      const AccountantJournal& journal) {
  // The audit is mandatory here while sync is optional. Throwing inside the caller's savepoint
  // undoes the journal that was just posted.
  if (services.audit == nullptr)
    throw std::logic_error("Accountant journals need the mutation audit");
  services.audit->record(tx, MutationAuditRecord{"accountant-journals", "create", journal.syncId,
                                                 Json{{"purpose", journal.purpose}}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "accountant-journals", journal.syncId);
}

// Uses up the draft: it answers the draft's id and deletes the row. A draft that no longer exists
// is no error, and the journal is then posted without a reserved id.
std::optional<int64_t> takeDraftEntryId(TransactionContext& tx,
                                        const std::optional<std::string>& draftSyncId) {
  if (!draftSyncId)
    return std::nullopt;
  const std::optional<Json> draft =
      tx.getFirstAsync("SELECT id FROM manual_journal_drafts WHERE sync_id = ?", {*draftSyncId});
  if (!draft)
    return std::nullopt;
  // Runs in the caller's savepoint, so the draft comes back if the adjustment is refused.
  tx.runAsync("DELETE FROM manual_journal_drafts WHERE sync_id = ?", {*draftSyncId});
  return draft->at("id").get<int64_t>();
}

}  // namespace

std::string reversalIdentity(std::string_view syncId) {
  return "reversal:" + std::string(syncId);
}

AccountantJournal postAccountantAdjustment(TransactionContext& tx,
                                           const AccountantAdjustmentInput& input,
                                           const DomainServices& services) {
  requirePermission(services, kAccountantJournalResource, "submit");
  const Json fact = adjustmentFact(input);
  return tx.withSavepoint([&](TransactionContext& scoped) {
    // Must be asked before applyFact, since afterwards a new journal and a repeated one look
    // alike.
    const bool existed =
        findAccountantJournal(scoped, fact.at("syncId").get<std::string>()).has_value();
    // A retry also removes the draft it names, although the id then goes unused because the stored
    // journal is returned.
    ApplyOptions options{&services, takeDraftEntryId(scoped, input.draftSyncId)};
    AccountantJournal journal = applyFact(scoped, fact, options);
    if (!existed)
      recordUserAction(scoped, services, journal);
    return journal;
  });
}

AccountantJournal postJournalReversal(TransactionContext& tx, std::string_view syncId,
                                      std::string_view effectiveOn, std::string_view reason,
                                      const DomainServices& services) {
  requirePermission(services, kAccountantJournalResource, "submit");
  // The currency is read from the settings at the time of the call and becomes part of the fact,
  // so a retry after the setting has changed no longer matches the stored one.
  const Json fact = {{"version", kAccountantJournalFactVersion},
                     {"syncId", reversalIdentity(syncId)},
                     {"purpose", "reversal"},
                     {"reversesSyncId", std::string(syncId)},
                     {"effectiveOn", std::string(effectiveOn)},
                     {"reason", validatedReason(reason)},
                     {"currency", businessCurrency(tx)}};
  return tx.withSavepoint([&](TransactionContext& scoped) {
    const bool existed = findAccountantJournal(scoped, reversalIdentity(syncId)).has_value();
    AccountantJournal journal = applyFact(scoped, fact, ApplyOptions{&services, std::nullopt});
    // A repeated reversal answers the stored journal and adds neither an audit record nor a sync
    // entry.
    if (!existed)
      recordUserAction(scoped, services, journal);
    return journal;
  });
}

// Passes no services and no reserved id, so no permission is checked and nothing is audited or
// queued for sync; the rules of the purpose still apply in full.
AccountantJournal applyAccountantJournal(TransactionContext& tx, const Json& fact) {
  return applyFact(tx, fact, ApplyOptions{});
}

std::optional<AccountantJournal> findAccountantJournal(TransactionContext& tx,
                                                       std::string_view syncId) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string(kJournalSelect) + "WHERE journal.sync_id = ?", {std::string(syncId)});
  if (!row)
    return std::nullopt;
  return journalFromRow(*row);
}

void repostAccountantJournal(TransactionContext& tx, int64_t journalId) {
  const AccountantJournal journal = journalById(tx, journalId);
  if (journal.purpose == "adjustment") {
    const std::vector<CheckedLine> lines =
        checkedAdjustmentLines(tx, journal.fact, journal.fact.at("currency").get<std::string>());
    postAdjustment(tx, journal.id, journal.fact, lines, std::nullopt, standardPostingEnvironment());
    return;
  }
  if (journal.purpose == "reversal") {
    postReversal(tx, journal.id, journal.fact, originalOf(tx, *journal.reversesSyncId),
                 standardPostingEnvironment());
    return;
  }
  throw PostingError("No posting rule for accountant journals of purpose " + journal.purpose,
                     "no_posting_rule");
}

}  // namespace kestrova::app
