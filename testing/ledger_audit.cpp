/*
 * Audits a ledger with queries alone and returns one text per violation. The queries of kRules
 * look at entries and their lines; those built from kSourceTables then look for the row each entry
 * came from. Both kinds go through collect, which expects the offending sync id in a column named
 * entry. An entry that breaks several rules is listed once for each of them.
 */
#include "testing/ledger_audit.h"

#include <array>
#include <string_view>

namespace kestrova::testing {
namespace {

// A rule's query runs without parameters. Where it joins lines it groups by entry or uses
// DISTINCT, so that an entry with several bad lines is reported once per rule.
struct Rule {
  std::string_view name;
  // Selects the sync id of every entry that breaks the rule, as column "entry".
  std::string_view sql;
};

// The balance rules add debits and subtract the rest: a debit of 500 against credits of 300 and
// 200 gives 0. Native amounts are compared only within one currency, as sums across currencies
// mean nothing. Inner joins drop entries without lines, which is why those have their own rule.
// Indexes 0, 1, 1, 3 pass the minimum and maximum tests for four lines; only the distinct count,
// 3, exposes them. Line ids count from 1: index 0 of invoice 7 with event x is "jl-invoice-7-x-1".
constexpr std::array<Rule, 8> kRules = {{
    {"unbalanced in base units",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry "
     "JOIN journal_lines AS line ON line.journal_entry_id = entry.id GROUP BY entry.id "
     "HAVING sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor "
     "ELSE -line.base_amount_minor END) != 0"},
    {"unbalanced in native units",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry "
     "JOIN journal_lines AS line ON line.journal_entry_id = entry.id GROUP BY entry.id "
     "HAVING count(DISTINCT line.currency) = 1 AND sum(CASE line.direction WHEN 'debit' "
     "THEN line.amount_minor ELSE -line.amount_minor END) != 0"},
    {"line not on a ledger",
     "SELECT DISTINCT entry.sync_id AS entry FROM journal_entries AS entry "
     "JOIN journal_lines AS line ON line.journal_entry_id = entry.id "
     "LEFT JOIN accounts AS account ON account.id = line.account_id "
     "WHERE account.id IS NULL OR account.is_group != 0"},
    {"line_index not contiguous from 0",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry "
     "JOIN journal_lines AS line ON line.journal_entry_id = entry.id GROUP BY entry.id "
     "HAVING min(line.line_index) != 0 OR max(line.line_index) != count(*) - 1 "
     "OR count(DISTINCT line.line_index) != count(*)"},
    {"line sync id does not match its line_index",
     "SELECT DISTINCT entry.sync_id AS entry FROM journal_entries AS entry "
     "JOIN journal_lines AS line ON line.journal_entry_id = entry.id "
     "WHERE line.sync_id != 'jl-' || entry.source_kind || '-' || entry.source_id || '-' || "
     "entry.source_event || '-' || (line.line_index + 1) "
     // A dated reversal of a document is named after the entry it reverses, line for line.
     "AND NOT EXISTS (SELECT 1 FROM journal_entries AS original JOIN journal_lines AS reversed "
     "ON reversed.journal_entry_id = original.id WHERE original.id = "
     "entry.reverses_journal_entry_id AND entry.sync_id = 'reversal-' || original.sync_id "
     "AND reversed.line_index = line.line_index AND line.sync_id = 'reversal-' || "
     "reversed.sync_id)"},
    {"entry sync id does not match its source",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry "
     "WHERE entry.sync_id != 'je-' || entry.source_kind || '-' || entry.source_id || '-' || "
     "entry.source_event AND NOT (entry.source_event = 'reversal' AND EXISTS (SELECT 1 FROM "
     "journal_entries AS original WHERE original.id = entry.reverses_journal_entry_id AND "
     "entry.sync_id = 'reversal-' || original.sync_id))"},
    {"entry without lines",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry WHERE NOT EXISTS "
     "(SELECT 1 FROM journal_lines AS line WHERE line.journal_entry_id = entry.id)"},
    {"source kind without a known source table",
     "SELECT entry.sync_id AS entry FROM journal_entries AS entry WHERE entry.source_kind NOT IN "
     "('invoice', 'bill', 'credit_note', 'debit_note', 'payment', 'currency_conversion', "
     "'party_opening_balance', 'money_account_opening_balance', 'opening_balance_document', "
     "'accountant_journal', 'inventory_gl', 'inventory_close', 'inventory_close_reversal', "
     "'inventory_value_adjustment', 'payment_allocation_action', 'purchase_receipt', "
     "'earned_delivery', 'complete_opening', 'fiscal_transfer', 'pos_exchange')"},
}};

// The table holding the source rows of each kind.
struct SourceTable {
  // Compared with journal_entries.source_kind as a bound parameter, so the spelling must match
  // exactly.
  std::string_view kind;
  // Becomes part of the query text, because SQL cannot bind a table name; it must stay a constant
  // from this file.
  std::string_view table;
};

// Holds the same kinds as the NOT IN list of the last rule above, and the two must change
// together. A kind only in that list would get no source check; a kind only here would be reported
// as unknown. Kinds may share a table, as a close and its reversal do. The array size must match
// too: a spare element would be empty and put an empty table name into a query.
constexpr std::array<SourceTable, 20> kSourceTables = {{
    {"invoice", "invoices"},
    {"bill", "bills"},
    {"credit_note", "credit_notes"},
    {"debit_note", "debit_notes"},
    {"payment", "payments"},
    {"currency_conversion", "currency_conversions"},
    {"party_opening_balance", "parties"},
    {"money_account_opening_balance", "money_accounts"},
    {"opening_balance_document", "opening_balances"},
    {"accountant_journal", "accountant_journals"},
    {"inventory_gl", "inventory_gl_sources"},
    {"inventory_close", "accounting_closes"},
    {"inventory_close_reversal", "accounting_closes"},
    {"inventory_value_adjustment", "inventory_value_adjustments"},
    {"payment_allocation_action", "payment_allocation_actions"},
    {"purchase_receipt", "purchase_receipts"},
    {"earned_delivery", "delivery_notes"},
    {"complete_opening", "opening_trial_balances"},
    {"fiscal_transfer", "fiscal_transfers"},
    {"pos_exchange", "pos_exchanges"},
}};

// A row without the entry column, or with a value there that is not text, makes this throw, so a
// badly written rule fails the test once it selects something.
void collect(app::SqlExecutor& sql, std::string_view name, const std::string& query,
             const app::SqlParams& params, std::vector<std::string>& faults) {
  for (const Json& row : sql.getAllAsync(query, params))
    faults.push_back(std::string(name) + ": " + row.at("entry").get<std::string>());
}

}  // namespace

std::vector<std::string> ledgerAuditFaults(app::SqlExecutor& sql) {
  std::vector<std::string> faults;
  for (const Rule& rule : kRules)
    collect(sql, rule.name, std::string(rule.sql), {}, faults);
  // One query per kind, since each names another table. The tables must exist even when the ledger
  // has no entry of that kind, or the query itself fails. Entries of an unlisted kind match none
  // of these and are left to the last of kRules.
  for (const SourceTable& source : kSourceTables) {
    collect(sql, "source row missing",
            "SELECT entry.sync_id AS entry FROM journal_entries AS entry "
            "WHERE entry.source_kind = ? AND NOT EXISTS (SELECT 1 FROM " +
                std::string(source.table) + " AS source WHERE source.id = entry.source_id)",
            {std::string(source.kind)}, faults);
  }
  return faults;
}

}  // namespace kestrova::testing
