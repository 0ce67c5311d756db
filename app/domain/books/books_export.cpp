#include "app/domain/books/books_export.h"

#include <map>
#include <set>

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

struct ExportedAccount {
  std::string code;
  std::string category;
  std::string name;
  std::optional<int64_t> parent;
  std::optional<std::string> number;
};

// The last segment of a ledger's path: its code for a built-in ledger (books import matches it
// back), else its number, else its name.
std::string leafSegment(const ExportedAccount& account) {
  if (account.code.rfind("custom:", 0) != 0)
    return codeSegment(account.code);
  if (account.number)
    return *account.number;
  const std::string name = journalNameSegment(account.name);
  return name.empty() ? codeSegment(account.code) : name;
}

// "<Root>:<groups below the category's root>:<leaf>" for every account with lines in range.
std::map<int64_t, std::string> declareAccounts(SqlExecutor& sql, const Where& where,
                                               std::ostream& out) {
  std::map<int64_t, ExportedAccount> chart;
  for (const Json& row : sql.getAllAsync("SELECT id, code, category, names, parent_account_id, "
                                         "account_number FROM accounts")) {
    ExportedAccount account;
    account.code = row.at("code").get<std::string>();
    account.category = row.at("category").get<std::string>();
    account.name = displayName(Json::parse(row.at("names").get<std::string>()));
    if (!row.at("parent_account_id").is_null())
      account.parent = row.at("parent_account_id").get<int64_t>();
    if (row.at("account_number").is_string())
      account.number = row.at("account_number").get<std::string>();
    chart[row.at("id").get<int64_t>()] = std::move(account);
  }
  std::map<std::string, std::pair<int64_t, std::string>> declared;  // path -> id, name
  for (const Json& row :
       sql.getAllAsync("SELECT DISTINCT line.account_id AS id FROM journal_entries AS entry "
                       "JOIN journal_lines AS line ON line.journal_entry_id = entry.id" +
                           where.sql,
                       where.params)) {
    const int64_t id = row.at("id").get<int64_t>();
    const ExportedAccount& account = chart.at(id);
    std::string path = leafSegment(account);
    // The groups up to (not including) the root; a loop in the tree ends the walk.
    std::set<int64_t> visited{id};
    for (std::optional<int64_t> parent = account.parent;
         parent && chart.contains(*parent) && chart.at(*parent).parent &&
         visited.insert(*parent).second;
         parent = chart.at(*parent).parent) {
      const std::string name = journalNameSegment(chart.at(*parent).name);
      path = (name.empty() ? codeSegment(chart.at(*parent).code) : name) + ":" + path;
    }
    path = rootName(account.category) + ":" + path;
    // Two accounts on one path (same names) keep apart by the second's code.
    if (declared.contains(path))
      path += " " + codeSegment(account.code);
    declared[path] = {id, journalNameSegment(account.name)};
  }
  std::map<int64_t, std::string> paths;
  for (const auto& [path, account] : declared) {
    out << "account " << path;
    const std::string leaf = path.substr(path.rfind(':') + 1);
    if (!account.second.empty() && account.second != leaf)
      out << "  ; " << account.second;
    out << "\n";
    paths[account.first] = path;
  }
  return paths;
}

// A commodity directive for every currency of the lines in range.
void declareCommodities(SqlExecutor& sql, const Where& where, std::ostream& out) {
  for (const Json& row : sql.getAllAsync(
           "SELECT DISTINCT line.currency AS currency FROM journal_entries AS entry "
           "JOIN journal_lines AS line ON line.journal_entry_id = entry.id" +
               where.sql +
               " UNION SELECT DISTINCT line.base_currency FROM journal_entries AS entry "
               "JOIN journal_lines AS line ON line.journal_entry_id = entry.id" +
               where.sql + " ORDER BY 1",
           [&] {
             SqlParams params = where.params;
             params.insert(params.end(), where.params.begin(), where.params.end());
             return params;
           }())) {
    const std::string currency = row.at("currency").get<std::string>();
    const int decimals = decimalsOf(currency);
    out << "commodity " << currency << " 1000" << (decimals > 0 ? "." : "")
        << std::string(static_cast<std::size_t>(decimals), '0') << "\n";
  }
}

}  // namespace

std::size_t exportBooks(SqlExecutor& sql, const BooksExportRange& range, std::ostream& out) {
  const Where where = rangeFilter(range);
  declareCommodities(sql, where, out);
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
    if (currency == baseCurrency || native == 0)
      out << amountText(sign * base, baseCurrency);
    else
      out << amountText(sign * native, currency) << " @@ " << amountText(base, baseCurrency);
    out << "\n";
  }
  return entries;
}

}  // namespace kestrova::app
