#include "app/domain/ledger/linked_reversal.h"

#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/posting_engine.h"

namespace kestrova::app {

std::vector<PostingLine> copyReversedLines(TransactionContext& tx, int64_t entryId) {
  // Checked apart from the lines, because an entry without lines would otherwise look the same as
  // a missing one: both give no rows below.
  if (!tx.getFirstAsync("SELECT 1 AS found FROM journal_entries WHERE id = ?", {entryId}))
    throw PostingError("Journal entry " + std::to_string(entryId) + " not found",
                       "entry_not_found");
  // The order matters because the engine numbers the new lines by their position in the vector.
  const std::vector<Json> rows = tx.getAllAsync(
      "SELECT account.code AS code, line.money_account_id AS money_account_id, "
      "line.party_id AS party_id, line.direction AS direction, "
      "line.amount_minor AS amount_minor, line.currency AS currency, "
      "line.base_amount_minor AS base_amount_minor, line.base_currency AS base_currency, "
      "line.exchange_rate AS exchange_rate, line.description AS description "
      "FROM journal_lines AS line JOIN accounts AS account ON account.id = line.account_id "
      "WHERE line.journal_entry_id = ? ORDER BY line.line_index, line.id",
      {entryId});
  std::vector<PostingLine> lines;
  lines.reserve(rows.size());
  for (const Json& row : rows) {
    PostingLine line;
    line.accountCode = row.at("code").get<std::string>();
    line.direction = row.at("direction").get<std::string>() == "debit" ? "credit" : "debit";
    line.currency = row.at("currency").get<std::string>();
    line.baseCurrency = row.at("base_currency").get<std::string>();
    line.exchangeRate = row.at("exchange_rate").get<double>();
    if (!row.at("money_account_id").is_null())
      line.moneyAccountId = row.at("money_account_id").get<int64_t>();
    if (!row.at("party_id").is_null())
      line.partyId = row.at("party_id").get<int64_t>();
    if (!row.at("description").is_null())
      line.description = row.at("description").get<std::string>();
    // Both amounts stay as they were and only the side changes: a debit of 500 native and 1875
    // base units becomes a credit of 500 and 1875.
    line.exactUnits = ExactUnits{row.at("amount_minor").get<int64_t>(),
                                 row.at("base_amount_minor").get<int64_t>()};
    lines.push_back(std::move(line));
  }
  return lines;
}

int64_t insertLinkedReversal(TransactionContext& tx, int64_t entryId,
                             const LinkedReversal& reversal,
                             const PostingEnvironment& environment) {
  PostingSource source;
  source.sourceKind = reversal.sourceKind;
  source.sourceId = reversal.sourceId;
  source.sourceEvent = "reversal";
  source.effectiveAt = reversal.effectiveOn;
  source.description = reversal.reason;
  source.purpose = "reversal";
  source.reversesJournalEntryId = entryId;
  const std::optional<int64_t> posted =
      replacePosting(tx, source, copyReversedLines(tx, entryId), environment);
  if (!posted)
    throw PostingError("Journal entry " + std::to_string(entryId) + " has no lines to reverse",
                       "empty_reversal");
  return *posted;
}

}  // namespace kestrova::app
