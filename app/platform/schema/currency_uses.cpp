/*
 * Builds the SQL that maintains currency_uses, a count of how often each code occurs in the listed
 * columns. One column list drives both the triggers, which adjust counts row by row, and the
 * recount, which rebuilds them from scratch, so both cover the same columns.
 */
#include "app/platform/schema/currency_uses.h"

namespace kestrova::app {
namespace {

// A code's first use inserts a row with 1 and later uses add 1; a null value selects no row.
std::string countedUpSql(const std::string& value) {
  return "INSERT INTO currency_uses (code, uses) SELECT " + value + ", 1 WHERE " + value +
         " IS NOT NULL ON CONFLICT (code) DO UPDATE SET uses = uses + 1;";
}

// A null value matches nothing, and a count that drops to 0 keeps its row.
std::string countedDownSql(const std::string& value) {
  return "UPDATE currency_uses SET uses = uses - 1 WHERE code = " + value + ";";
}

}  // namespace

const std::vector<CurrencyUseColumn>& currencyUseColumns() {
  static const std::vector<CurrencyUseColumn> columns = {
      {"money_accounts", "currency"},
      {"invoices", "currency"},
      {"bills", "currency"},
      {"credit_notes", "currency"},
      {"debit_notes", "currency"},
      {"delivery_notes", "currency"},
      {"payments", "currency"},
      {"payments", "base_currency"},
      {"journal_lines", "currency"},
      {"journal_lines", "base_currency"},
      {"exchange_rates", "from_currency"},
      {"exchange_rates", "to_currency"},
  };
  return columns;
}

std::string currencyUseTriggersSql() {
  std::string sql;
  for (const CurrencyUseColumn& use : currencyUseColumns()) {
    const std::string table(use.table);
    const std::string column(use.column);
    const std::string name = "currency_uses_" + table + "_" + column;
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_insert AFTER INSERT ON " + table + " BEGIN " +
           countedUpSql("NEW." + column) + " END;\n";
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_delete AFTER DELETE ON " + table + " BEGIN " +
           countedDownSql("OLD." + column) + " END;\n";
    // IS NOT treats null as comparable, so a change from NULL to EUR fires: the count-down matches
    // nothing and EUR gains 1.
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_update AFTER UPDATE OF " + column + " ON " +
           table + " WHEN OLD." + column + " IS NOT NEW." + column + " BEGIN " +
           countedDownSql("OLD." + column) + " " + countedUpSql("NEW." + column) + " END;\n";
  }
  return sql;
}

std::string recountCurrencyUsesSql() {
  std::string rows;
  for (const CurrencyUseColumn& use : currencyUseColumns()) {
    if (!rows.empty())
      rows += " UNION ALL ";
    // UNION ALL keeps duplicates: a payment with EUR in both columns adds 2, where UNION would
    // merge them.
    rows += "SELECT " + std::string(use.column) + " AS code FROM " + std::string(use.table);
  }
  return "DELETE FROM currency_uses;\nINSERT INTO currency_uses (code, uses) SELECT code, "
         "COUNT(*) FROM (" +
         rows + ") WHERE code IS NOT NULL GROUP BY code;\n";
}

}  // namespace kestrova::app
