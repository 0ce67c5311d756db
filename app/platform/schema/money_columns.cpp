/*
 * Generates the SQLite triggers that reject unsafe money values, all from a single
 * table-to-columns list. moneyColumns supplies the list, unsafeCondition turns one entry into a
 * boolean test on the NEW row, and moneySafeTriggersSql puts that test into an insert and an
 * update trigger for each table. The functions only build text; the caller executes it. Adding a
 * column to the list changes the generated SQL, but a database that already has the table's
 * triggers picks it up only through replaceMoneySafeTriggersSql.
 */
#include "app/platform/schema/money_columns.h"

namespace kestrova::app {

namespace {

// Shared by the document header tables below, so a name added here enters the triggers of each of
// them, and a table lacking that column would make its trigger invalid.
const std::vector<std::string_view> kDocumentTotals = {
    "subtotal_minor",        "discount_amount_minor",  "tax_amount_minor",
    "total_amount_minor",    "subtotal_base_minor",    "discount_amount_base_minor",
    "tax_amount_base_minor", "total_amount_base_minor"};
const std::vector<std::string_view> kDocumentLine = {
    "unit_price_minor", "line_total_minor", "accounting_net_minor", "accounting_net_base_minor"};

// Builds the WHEN test, which is true when at least one listed column holds a bad value. The entry
// needs at least one column: an empty condition would leave WHEN with nothing after it, a syntax
// error.
std::string unsafeCondition(const MoneyColumns& entry) {
  std::string condition;
  for (const auto column : entry.columns) {
    if (!condition.empty())
      condition += "\n  OR ";
    const std::string value = "NEW." + std::string(column);
    // The type test comes with the range test because SQLite columns can hold other types than
    // declared: 1.5 lies within the range but has typeof 'real' and is refused. 9007199254740991
    // passes and 9007199254740992 is refused, likewise on the negative side. Parentheses keep each
    // column's test whole when they are joined with OR.
    condition += "(" + value + " IS NOT NULL AND (typeof(" + value + ") != 'integer' OR " + value +
                 " > " + std::to_string(kMaxMoneyUnits) + " OR " + value + " < -" +
                 std::to_string(kMaxMoneyUnits) + "))";
  }
  return condition;
}

std::string joined(const std::vector<std::string_view>& columns) {
  std::string text;
  for (const auto column : columns) {
    if (!text.empty())
      text += ", ";
    text += column;
  }
  return text;
}

}  // namespace

const std::vector<MoneyColumns>& moneyColumns() {
  // Built once, on the first call, by copying the shared lists above, so that call must come after
  // this file's globals are initialised. Keep one entry per table: trigger names derive from the
  // table name alone, so the triggers of a second entry would be skipped by IF NOT EXISTS and its
  // columns left unguarded.
  static const std::vector<MoneyColumns> columns = {
      {"products", {"default_selling_price_minor"}},
      {"product_template_prices", {"price_minor"}},
      {"product_prices", {"price_minor"}},
      {"payments",
       {"amount_minor", "base_amount_minor", "settles_reference_currency_amount_minor",
        "settles_reference_base_amount_minor", "fx_gain_loss_base_amount_minor"}},
      {"payment_allocations",
       {"allocated_target_amount_minor", "allocated_payment_amount_minor",
        "target_base_amount_minor", "payment_base_amount_minor", "fx_gain_loss_base_amount_minor"}},
      {"currency_conversions",
       {"source_amount_minor", "source_base_carrying_amount_minor", "destination_amount_minor",
        "destination_base_amount_minor", "fee_amount_minor", "fee_base_amount_minor",
        "fx_gain_loss_base_amount_minor"}},
      {"invoices", kDocumentTotals},
      {"invoice_items", kDocumentLine},
      {"bills", kDocumentTotals},
      {"bill_items", kDocumentLine},
      {"credit_notes", kDocumentTotals},
      {"credit_note_items", kDocumentLine},
      {"debit_notes", kDocumentTotals},
      {"debit_note_items", kDocumentLine},
      {"delivery_notes", kDocumentTotals},
      {"delivery_note_items", kDocumentLine},
      {"journal_lines", {"amount_minor", "base_amount_minor"}},
      {"inventory_events", {"unit_cost_minor", "base_total_cost_minor"}},
      {"inventory_receipt_layers",
       {"unit_cost_minor", "base_unit_cost_minor", "base_total_cost_minor",
        "remaining_base_cost_minor", "remaining_landed_cost_minor", "remaining_allowance_minor"}},
      {"inventory_issue_allocations",
       {"unit_cost_minor", "total_cost_minor", "base_unit_cost_minor", "base_total_cost_minor",
        "allowance_release_minor"}},
      {"inventory_value_adjustments", {"amount_minor"}},
      {"inventory_nrv_evidence", {"expected_selling_minor", "completion_and_selling_minor"}},
      {"inventory_landed_costs", {"amount_minor", "receipt_cost_minor", "on_hand_minor"}},
      {"accounting_closes",
       {"opening_minor", "purchases_gross_minor", "discounts_minor", "closing_minor",
        "inventory_gl_minor", "shortage_minor", "gain_minor", "write_down_minor",
        "write_down_release_minor", "allowance_end_minor", "allowance_sale_release_minor",
        "allowance_shortage_release_minor", "ending_gross_minor", "inward_freight_minor"}},
      {"inventory_count_lines", {"gain_unit_cost_minor", "base_cost_minor"}},
      {"inventory_reconciliation_lines", {"unit_cost_minor"}},
      {"accountant_journals", {"base_delta_minor"}},
      {"opening_balances", {"amount_minor", "base_amount_minor"}},
      {"inventory_transfer_lines", {"unit_cost_snapshot_minor", "total_cost_snapshot_minor"}},
      {"purchase_receipts", {"total_minor"}},
      {"purchase_receipt_lines", {"unit_minor"}},
      {"pos_sale_payments", {"retained_minor"}},
      {"pos_return_lines", {"net_minor"}},
      {"pos_return_payments", {"refunded_minor"}},
      {"pos_exchanges", {"returned_minor", "replacement_minor", "difference_minor", "cash_minor"}},
  };
  return columns;
}

std::string moneySafeTriggersSql() {
  std::string sql;
  for (const auto& entry : moneyColumns()) {
    const std::string table(entry.table);
    // The message sits inside a single-quoted SQL literal, so its text must not contain an
    // apostrophe. ABORT undoes the failing statement but leaves the surrounding transaction open.
    const std::string body =
        "\nBEGIN\n  SELECT RAISE(ABORT, '" + std::string(kUnsafeMoneyStorage) + "');\nEND;\n";
    const std::string condition = unsafeCondition(entry);
    sql += "CREATE TRIGGER IF NOT EXISTS money_safe_" + table + "_insert\nBEFORE INSERT ON " +
           table + "\nWHEN " + condition + body;
    // UPDATE OF fires only when the SET clause names a listed column, so updates of other columns
    // skip the test. Once fired, it checks all listed columns of the row, including those left
    // unchanged.
    sql += "CREATE TRIGGER IF NOT EXISTS money_safe_" + table + "_update\nBEFORE UPDATE OF " +
           joined(entry.columns) + " ON " + table + "\nWHEN " + condition + body;
  }
  return sql;
}

std::string replaceMoneySafeTriggersSql() {
  std::string sql;
  for (const auto& entry : moneyColumns()) {
    const std::string table(entry.table);
    sql += "DROP TRIGGER IF EXISTS money_safe_" + table + "_insert;\n";
    sql += "DROP TRIGGER IF EXISTS money_safe_" + table + "_update;\n";
  }
  // The drops must precede the creates, since IF NOT EXISTS would otherwise keep an old trigger
  // with its shorter column list. Run the whole text in one transaction so that a failure cannot
  // leave tables without guards.
  return sql + moneySafeTriggersSql();
}

}  // namespace kestrova::app
