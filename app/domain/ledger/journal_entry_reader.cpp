/*
 * Reads journal entries back from the database as view structs, either as a filtered page of
 * headers or as one entry with its lines. Both paths share the same select and row mapping, so a
 * header looks the same in either. Lines are loaded only for the single entry; on a page, each
 * entry's lines stay empty and the debit total stands in for them. Nothing is written.
 */
#include "app/domain/ledger/journal_entry_reader.h"

namespace kestrova::app {
namespace {

// The column aliases are the keys entryFromRow reads, so the two must change together. The debit
// total comes from a subquery, which keeps one row per entry however many lines it has, and
// coalesce makes it 0 for an entry without debit lines. The trailing space lets callers append
// their WHERE directly.
constexpr const char* kEntrySelect =
    "SELECT entry.id AS id, entry.sync_id AS sync_id, entry.source_kind AS source_kind, "
    "entry.source_id AS source_id, entry.source_event AS source_event, "
    "entry.effective_at AS effective_at, entry.description AS description, "
    "entry.purpose AS purpose, entry.reverses_journal_entry_id AS reverses_id, "
    "(SELECT coalesce(sum(line.base_amount_minor), 0) FROM journal_lines AS line "
    "WHERE line.journal_entry_id = entry.id AND line.direction = 'debit') AS base_debit "
    "FROM journal_entries AS entry ";

// SQL NULL becomes nullopt, so an absent id stays distinct from 0.
std::optional<int64_t> optionalIntegerValue(const Json& value) {
  return value.is_null() ? std::nullopt : std::optional<int64_t>(value.get<int64_t>());
}

std::optional<std::string> optionalTextValue(const Json& value) {
  return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

JournalEntryView entryFromRow(const Json& row) {
  JournalEntryView entry;
  entry.id = row.at("id").get<int64_t>();
  entry.syncId = row.at("sync_id").get<std::string>();
  entry.sourceKind = row.at("source_kind").get<std::string>();
  entry.sourceId = row.at("source_id").get<int64_t>();
  entry.sourceEvent = row.at("source_event").get<std::string>();
  entry.effectiveAt = row.at("effective_at").get<std::string>();
  entry.description = row.at("description").get<std::string>();
  entry.purpose = optionalTextValue(row.at("purpose"));
  entry.reversesJournalEntryId = optionalIntegerValue(row.at("reverses_id"));
  entry.baseDebitMinor = row.at("base_debit").get<int64_t>();
  return entry;
}

JournalLineView lineFromRow(const Json& row) {
  JournalLineView line;
  line.id = row.at("id").get<int64_t>();
  line.syncId = row.at("sync_id").get<std::string>();
  line.lineIndex = row.at("line_index").get<int64_t>();
  line.accountId = row.at("account_id").get<int64_t>();
  line.accountCode = row.at("code").get<std::string>();
  line.moneyAccountId = optionalIntegerValue(row.at("money_account_id"));
  line.partyId = optionalIntegerValue(row.at("party_id"));
  line.direction = row.at("direction").get<std::string>();
  line.amountMinor = row.at("amount_minor").get<int64_t>();
  line.currency = row.at("currency").get<std::string>();
  line.baseAmountMinor = row.at("base_amount_minor").get<int64_t>();
  line.baseCurrency = row.at("base_currency").get<std::string>();
  line.exchangeRate = row.at("exchange_rate").get<double>();
  line.description = optionalTextValue(row.at("description"));
  return line;
}

}  // namespace

JournalEntryPage listJournalEntries(SqlExecutor& sql, const JournalEntryQuery& query) {
  // The always-true condition lets each optional filter append its own AND. Parameters must be
  // pushed in the order their placeholders appear: filters, then limit, then offset.
  std::string where = "WHERE 1 = 1";
  SqlParams params;
  if (query.from) {
    where += " AND substr(entry.effective_at, 1, 10) >= ?";
    params.push_back(*query.from);
  }
  // Comparing only the first ten characters keeps the last day whole: 2024-03-31T18:00 would sort
  // after 2024-03-31 as full text and drop out.
  if (query.to) {
    where += " AND substr(entry.effective_at, 1, 10) <= ?";
    params.push_back(*query.to);
  }
  if (query.sourceKind) {
    where += " AND entry.source_kind = ?";
    params.push_back(*query.sourceKind);
  }
  // Asks for one row more than a page holds, to learn whether another page follows without a count
  // query. Were the page size 50, page 2 would fetch up to 51 rows from offset 100.
  params.push_back(kJournalEntryPageSize + 1);
  // Pages count from 0, and a negative page is read as the first.
  params.push_back(std::max<int64_t>(query.page, 0) * kJournalEntryPageSize);
  JournalEntryPage page;
  // The id breaks ties between entries with the same effective_at, so their order is fixed from
  // one page to the next.
  for (const Json& row :
       sql.getAllAsync(std::string(kEntrySelect) + where +
                           " ORDER BY entry.effective_at DESC, entry.id DESC LIMIT ? OFFSET ?",
                       params))
    page.rows.push_back(entryFromRow(row));
  // The extra row only proves that more exist; it is dropped here and opens the next page.
  if (static_cast<int64_t>(page.rows.size()) > kJournalEntryPageSize) {
    page.rows.pop_back();
    page.hasMore = true;
  }
  return page;
}

std::optional<JournalEntryView> findJournalEntry(SqlExecutor& sql, int64_t id) {
  const std::optional<Json> row =
      sql.getFirstAsync(std::string(kEntrySelect) + "WHERE entry.id = ?", {id});
  if (!row)
    return std::nullopt;
  JournalEntryView entry = entryFromRow(*row);
  // The inner join supplies the account code, so a line appears only if its account row exists.
  for (const Json& line : sql.getAllAsync(
           "SELECT line.id AS id, line.sync_id AS sync_id, line.line_index AS line_index, "
           "line.account_id AS account_id, account.code AS code, "
           "line.money_account_id AS money_account_id, line.party_id AS party_id, "
           "line.direction AS direction, line.amount_minor AS amount_minor, "
           "line.currency AS currency, line.base_amount_minor AS base_amount_minor, "
           "line.base_currency AS base_currency, line.exchange_rate AS exchange_rate, "
           "line.description AS description FROM journal_lines AS line "
           "JOIN accounts AS account ON account.id = line.account_id "
           "WHERE line.journal_entry_id = ? ORDER BY line.line_index",
           {id}))
    entry.lines.push_back(lineFromRow(line));
  return entry;
}

}  // namespace kestrova::app
