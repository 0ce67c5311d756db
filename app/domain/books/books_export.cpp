/*
 * Writes the ledger as text in two passes over the database. The first pass declares the accounts
 * and remembers each one's path under its id; the second walks the journal lines in entry order
 * and looks those paths up. Both passes must use the same date filter, since a line whose account
 * was not declared would make the lookup throw. Text goes to the stream as it is produced, so an
 * exception midway leaves partial output behind.
 */
#include "app/domain/books/books_export.h"

#include <map>

#include "app/domain/books/plain_text_journal.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// Each word returned here is one that journalAccountCategory() accepts, so an import reads the
// same category back: "revenue" is written as Income and read as revenue. A category outside the
// four tested ones ends up under Expenses.
std::string rootName(const std::string& category) {
  if (category == "asset")
    return "Assets";
  if (category == "liability")
    return "Liabilities";
  if (category == "equity")
    return "Equity";
  if (category == "revenue")
    return "Income";
  return "Expenses";
}

// The segment books import matches back to the code: the node key of a template account, the id
// part of a custom or money-account code, the posting role itself.
std::string codeSegment(const std::string& code) {
  // Just the prefix goes, so "custom:12" becomes "12". AccountMatcher::byCode() puts the prefixes
  // back when it searches.
  for (const char* prefix : {"custom:", "money:"}) {
    const std::string text(prefix);
    if (code.rfind(text, 0) == 0)
      return journalNameSegment(code.substr(text.size()));
  }
  // A template code has the template key in the middle, and cutting after the last colon drops it
  // too: "chart:retail:cash" becomes "cash".
  if (code.rfind("chart:", 0) == 0)
    return journalNameSegment(code.substr(code.rfind(':') + 1));
  return journalNameSegment(code);
}

// Prefers the English name, then the Arabic one, then the first non-empty text in any other
// language. An empty result means the account has no usable name, and declareAccounts() then
// leaves the name out of the path.
std::string displayName(const Json& names) {
  for (const char* locale : {"en", "ar"}) {
    if (const auto found = names.find(locale);
        found != names.end() && found->is_string() && !found->get<std::string>().empty())
      return found->get<std::string>();
  }
  for (const auto& entry : names.items()) {
    if (entry.value().is_string() && !entry.value().get<std::string>().empty())
      return entry.value().get<std::string>();
  }
  return "";
}

// Stored amounts have four decimals, so falling back to 4 for a currency without a known precision
// prints the amount in full instead of failing the export.
int decimalsOf(const std::string& currency) {
  try {
    return postingPrecision(currency);
  } catch (const MoneyError&) {
    return 4;
  }
}

std::string amountText(int64_t units, const std::string& currency) {
  return currency + " " + journalAmountText(units, decimalsOf(currency));
}

// A line break would end the transaction header early, and a semicolon would start a comment that
// hides the rest of the description from the parser.
std::string sanitizedText(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t')
      c = ' ';
    else if (c == ';')
      c = ',';
  }
  return text;
}

struct Where {
  // The condition that is true for every row lets each bound be appended with AND, whether one,
  // both or neither is given.
  std::string sql = " WHERE 1 = 1";
  SqlParams params;
};

// Compares the first ten characters, the date part, as text. An entry at 2024-05-31T23:10
// therefore still falls within an upper bound of 2024-05-31. The queries using this filter must
// name the journal entries table "entry".
Where rangeFilter(const BooksExportRange& range) {
  Where where;
  if (range.from) {
    where.sql += " AND substr(entry.effective_at, 1, 10) >= ?";
    where.params.push_back(*range.from);
  }
  if (range.to) {
    where.sql += " AND substr(entry.effective_at, 1, 10) <= ?";
    where.params.push_back(*range.to);
  }
  return where;
}

std::map<int64_t, std::string> declareAccounts(SqlExecutor& sql, const Where& where,
                                               std::ostream& out) {
  std::map<int64_t, std::string> paths;
  for (const Json& row : sql.getAllAsync(
           "SELECT DISTINCT account.id AS id, account.code AS code, account.category AS category, "
           "account.names AS names FROM journal_entries AS entry "
           "JOIN journal_lines AS line ON line.journal_entry_id = entry.id "
           "JOIN accounts AS account ON account.id = line.account_id" +
               where.sql + " ORDER BY account.category, account.code",
           where.params)) {
    const std::string name =
        journalNameSegment(displayName(Json::parse(row.at("names").get<std::string>())));
    const std::string segment = codeSegment(row.at("code").get<std::string>());
    std::string path = rootName(row.at("category").get<std::string>()) + ":";
    // An asset named Petty Cash with the code "custom:12" gets the path "Assets:Petty Cash:12";
    // without a name it is "Assets:12".
    path += name.empty() ? segment : name + ":" + segment;
    out << "account " << path;
    if (!name.empty())
      out << "  ; " << name;
    out << "\n";
    paths[row.at("id").get<int64_t>()] = path;
  }
  return paths;
}

}  // namespace

std::size_t exportBooks(SqlExecutor& sql, const BooksExportRange& range, std::ostream& out) {
  const Where where = rangeFilter(range);
  const std::map<int64_t, std::string> paths = declareAccounts(sql, where, out);
  std::size_t entries = 0;
  int64_t current = 0;
  for (const Json& row : sql.getAllAsync(
           "SELECT entry.id AS entry_id, substr(entry.effective_at, 1, 10) AS date, "
           "entry.sync_id AS sync_id, entry.description AS description, "
           "line.account_id AS account_id, line.direction AS direction, "
           "line.amount_minor AS amount_minor, line.currency AS currency, "
           "line.base_amount_minor AS base_amount_minor, line.base_currency AS base_currency "
           "FROM journal_entries AS entry "
           "JOIN journal_lines AS line ON line.journal_entry_id = entry.id" +
               where.sql + " ORDER BY date, entry.id, line.line_index",
           where.params)) {
    const int64_t entryId = row.at("entry_id").get<int64_t>();
    // Rows arrive sorted by date, entry and line index, so the lines of one entry are adjacent and
    // a changed id means a new header. Another sort order would split entries.
    if (entryId != current) {
      current = entryId;
      ++entries;
      out << "\n"
          << row.at("date").get<std::string>() << " (" << row.at("sync_id").get<std::string>()
          << ") " << sanitizedText(row.at("description").get<std::string>()) << "\n";
    }
    const int64_t sign = row.at("direction").get<std::string>() == "debit" ? 1 : -1;
    const std::string currency = row.at("currency").get<std::string>();
    const std::string baseCurrency = row.at("base_currency").get<std::string>();
    const int64_t native = row.at("amount_minor").get<int64_t>();
    const int64_t base = row.at("base_amount_minor").get<int64_t>();
    out << "    " << paths.at(row.at("account_id").get<int64_t>()) << "  ";
    // A foreign line with a native amount of zero has nothing to attach a cost to, so its base
    // value is written alone. Otherwise the sign sits on the native amount and the cost after @@
    // stays unsigned.
    if (currency == baseCurrency || native == 0)
      out << amountText(sign * base, baseCurrency);
    else
      out << amountText(sign * native, currency) << " @@ " << amountText(base, baseCurrency);
    out << "\n";
  }
  return entries;
}

}  // namespace kestrova::app
