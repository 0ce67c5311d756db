// Every guard of the schema, one table of cases against one fresh database: each case runs in a
// savepoint that is rolled back, so cases do not see each other's writes.
#include <gtest/gtest.h>

#include <memory>

#include "app/platform/schema/migrations.h"
#include "tests/app/platform/schema/schema_test_support.h"

namespace kestrova::app {
namespace {

using testing::scalar;
using testing::TestDatabase;

// Rows the cases work on, on top of the seeded fresh database (whose price list has id 1).
constexpr const char* kFixture = R"sql(
INSERT INTO accounts (id, sync_id, code, category, is_group, parent_account_id, posting_role) VALUES
  (1001, 't-assets', 't:assets', 'asset', 1, NULL, NULL),
  (1002, 't-cash', 't:cash', 'asset', 1, 1001, NULL),
  (1003, 'acct-cash_on_hand', 'cash_on_hand', 'asset', 0, 1002, 'cash_on_hand'),
  (1004, 't-income', 't:income', 'revenue', 1, NULL, NULL),
  (1005, 't-sales', 't:sales', 'revenue', 0, 1004, NULL),
  (1006, 't-equipment', 't:equipment', 'asset', 1, 1001, NULL);
INSERT INTO money_accounts (id, sync_id, name, names, kind, currency, account_number) VALUES
  (2001, 'ma-till', 'Till', '{"en":"Till"}', 'cash', 'USD', '110102'),
  (2002, 'ma-drawer', 'Drawer', '{"en":"Drawer"}', 'cash', 'USD', NULL);
INSERT INTO parties (id, sync_id, name, is_customer) VALUES (1, 'pty-1', 'Customer', 1);
INSERT INTO products (id, sync_id, name) VALUES (1, 'prd-1', 'Widget');
INSERT INTO product_prices (sync_id, product_id, price_list_id, price_minor) VALUES ('ppr-1', 1, 1, 100);
INSERT INTO journal_entries (id, sync_id, source_kind, source_id, source_event, effective_at, description)
  VALUES (1, 'je-1', 'payment', 1, 'payment', '2026-01-05', 'Payment 1');
INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, direction, amount_minor, currency,
                           base_amount_minor, base_currency)
  VALUES ('jl-1', 1, 1005, 'credit', 100, 'USD', 100, 'USD');
INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, money_account_id, direction,
                           amount_minor, currency, base_amount_minor, base_currency)
  VALUES ('jl-2', 1, (SELECT id FROM accounts WHERE money_account_id = 2001), 2001, 'debit', 100,
          'USD', 100, 'USD');
INSERT INTO payments (id, sync_id, party_id, money_account_id, direction, amount_minor, currency,
                      base_currency, base_amount_minor, paid_at)
  VALUES (1, 'pay-1', 1, 2001, 'inflow', 100, 'USD', 'USD', 100, '2026-01-05T10:00:00Z'),
         (2, 'pay-2', 1, 2002, 'inflow', 100, 'USD', 'USD', 100, '2026-01-05T10:00:00Z');
INSERT INTO invoices (id, sync_id, invoice_number, customer_id, currency, base_currency, issued_at)
  VALUES (1, 'inv-1', 'INV-000001', 1, 'USD', 'USD', '2026-01-05T10:00:00Z'),
         (2, 'inv-2', 'INV-000002', 1, 'USD', 'USD', '2026-01-05T10:00:00Z');
INSERT INTO invoice_items (id, invoice_id, product_id, product_name_snapshot, quantity,
                           unit_price_minor, line_total_minor)
  VALUES (1, 1, 1, 'Widget', 1, 100, 100), (2, 2, 1, 'Widget', 1, 100, 100);
INSERT INTO payment_allocations (sync_id, payment_id, target_kind, target_id, party_id,
                                 target_currency, allocated_target_amount_minor, payment_currency,
                                 allocated_payment_amount_minor)
  VALUES ('pal-1', 1, 'invoice', 1, 1, 'USD', 100, 'USD', 100),
         ('pal-2', 2, 'invoice', 2, 1, 'USD', 100, 'USD', 100);
INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, source_kind,
                              source_id, source_line_id)
  VALUES ('iev-1', 1, 1, -1, 'sale', 'invoice', 1, 1);
INSERT INTO pos_registers (id, sync_id, name, location_id, default_currency, created_install_id)
  VALUES (1, 'pos-register-1', 'Front', 1, 'USD', 'install-1');
INSERT INTO pos_register_bindings (id, sync_id, register_id, epoch, owner_install_id, bound_at,
                                   source_payload)
  VALUES (1, 'pos-binding-1', 1, 1, 'install-1', '2026-01-05T09:00:00Z', '{}');
INSERT INTO pos_sessions (id, sync_id, register_id, binding_id, location_id, opened_install_id,
                          opened_at, register_snapshot, source_payload)
  VALUES (1, 'pos-session-1', 1, 1, 1, 'install-1', '2026-01-05T09:00:00Z', '{}', '{}');
INSERT INTO pos_sales (id, sync_id, checkout_key, content_digest, session_id, invoice_id,
                       completed_at, source_payload)
  VALUES (1, 'sale-1', 'key-1', 'digest', 1, 1, '2026-01-05T10:00:00Z', '{}'),
         (2, 'sale-2', 'key-2', 'digest', 1, 2, '2026-01-05T10:00:00Z', NULL);
INSERT INTO pos_sale_payments (sale_id, payment_id, currency, money_account_id, retained_minor)
  VALUES (1, 1, 'USD', 2001, 100);
INSERT INTO pos_number_claims (reference, kind, source_id, series, sequence, installation_id,
                               binding_sync_id, register_sync_id)
  VALUES ('MAIN-R01-000001', 'sale', 'sale-1', 'MAIN-R01', 1, 'install-1', 'pos-binding-1',
          'pos-register-1');
INSERT INTO accountant_journals (sync_id, effective_on, purpose, fact_json)
  VALUES ('aj-1', '2026-01-05', 'adjustment', '{}');
INSERT INTO opening_balances (id, sync_id, target, party_id, effective_on, currency, base_currency,
                              amount_minor, base_amount_minor, status)
  VALUES (1, 'opening-1', 'customer', 1, '2026-01-01', 'USD', 'USD', 500, 500, 'posted');
INSERT INTO purchase_receipts (id, sync_id, receipt_number, vendor_id, location_id, received_on,
                               currency, total_minor, state)
  VALUES (1, 'purchase-receipt-1', 'PR-1', 1, 1, '2026-01-05', 'USD', 100, 'draft');
INSERT INTO purchase_receipt_lines (receipt_id, product_id, name, quantity, unit_minor)
  VALUES (1, 1, 'Widget', 1, 100);
UPDATE purchase_receipts SET state = 'submitted' WHERE id = 1;
INSERT INTO accounting_periods (id, sync_id, kind, starts_on, ends_on)
  VALUES (1, 'period-1', 'inventory', '2026-01-01', '2026-01-31');
INSERT INTO accounting_closes (id, sync_id, period_id, kind, revision, currency)
  VALUES (1, 'inventory-close-1', 1, 'inventory', 1, 'USD');
INSERT INTO accounting_close_evidence (sync_id, close_sync_id, page_index, content_digest, content_json)
  VALUES ('evidence-1', 'inventory-close-1', 0, 'digest', '{}');
INSERT INTO inventory_counts (id, sync_id, effective_on) VALUES (1, 'inventory-count-1', '2026-01-31');
INSERT INTO inventory_count_pages (sync_id, count_sync_id, page_index, content_digest, content_json)
  VALUES ('inventory-count-1:page:0', 'inventory-count-1', 0, 'digest', '{}');
INSERT INTO fiscal_transfers (sync_id, starts_on, ends_on, currency, reason, evidence_ref,
                              approved_by, approved_at, nominal_balances_json,
                              retained_earnings_sync_id, review_digest)
  VALUES ('fiscal-transfer-1', '2025-01-01', '2025-12-31', 'USD', 'Year end', 'Minutes 4',
          'install-1', '2026-01-02T00:00:00Z', '[]', 'coa-general-trading-retained_earnings', 'd');
INSERT INTO opening_trial_balances (sync_id, effective_on, currency, reason, evidence_ref,
                                    approved_by, approved_at, schedules_json, lines_json)
  VALUES ('opening-trial-1', '2025-12-31', 'USD', 'Opening', 'Ledger', 'install-1',
          '2026-01-01T00:00:00Z', '{}', '[]');
INSERT INTO credit_notes (id, sync_id, credit_note_number, customer_id, currency, base_currency,
                          issued_at)
  VALUES (1, 'cn-1', 'CN-000001', 1, 'USD', 'USD', '2026-01-06T10:00:00Z');
INSERT INTO pos_returns (id, sync_id, operation_key, sale_id, session_id, credit_note_id,
                         completed_at, source_payload)
  VALUES (1, 'return-1', 'op-1', 1, 1, 1, '2026-01-06T10:00:00Z', '{}');
INSERT INTO pos_carts (cart_id, account_id, installation_id, content_json)
  VALUES ('cart-1', 'acct-1', 'install-1', '{}'), ('cart-2', 'acct-1', 'install-1', '{}');
INSERT INTO pos_cart_revisions (cart_id, revision, content_json) VALUES ('cart-1', 1, '{}');
INSERT INTO pos_cart_workspaces (session_id, cart_id, selected)
  VALUES (1, 'cart-1', 1), (1, 'cart-2', 0);
INSERT INTO pos_checkout_intents (checkout_key, cart_id, cart_revision, intent_json, content_digest)
  VALUES ('key-1', 'cart-1', 1, '{}', 'digest');
INSERT INTO payment_allocation_actions (sync_id, party_id, direction, effective_date, payload_json)
  VALUES ('paa-1', 1, 'inflow', '2026-01-05', '{}');
INSERT INTO inventory_events (sync_id, product_id, location_id, quantity, event_kind, source_kind,
                              reconciliation_sync_id)
  VALUES ('iev-2', 1, 1, 2, 'adjustment', 'adjustment', 'stock-reconciliation-1');
)sql";

// A case pairs one statement with the outcome the schema must give it. Cases that must succeed
// matter as much as refusals: they mark where a guard ends, such as the money account without
// postings that may still change its kind while the posted one may not.
struct GuardCase {
  // Shown in the trace of a failing check, so it should tell the cases apart without the SQL.
  const char* name;
  // Runs against the rows of kFixture and the seeded data. SQLite triggers fire per row, so an
  // UPDATE or DELETE that matches no row raises nothing and counts as success. When fixture ids
  // change, check that the statements still hit their rows, above all in cases that expect
  // success, which would then pass without testing anything.
  const char* sql;
  // The exact error, or a prefix when it ends with '*'; empty when the statement must succeed.
  std::string error;
};

// The cases lean on contrasts in the fixture. Sale 1 has a source payload and sale 2 has NULL
// there, so invoice 1 is frozen while invoice 2 stays open. Account 1005 has a posting, 1002 has
// children and 1006 has neither, so 1006 alone of these may switch between group and ledger. Money
// account 2001 is posted, 2002 is not. The cycle case puts 1001 under 1006, whose parent is
// already 1001. The money limits sit on both sides of the edge: 9007199254740991 is 2^53 - 1 and
// passes, one more is refused.
const GuardCase kCases[] = {
    // Money storage.
    {"largest safe money value",
     "UPDATE products SET default_selling_price_minor = 9007199254740991", ""},
    {"smallest safe money value",
     "UPDATE products SET default_selling_price_minor = -9007199254740991", ""},
    {"money beyond 2^53 - 1 on insert",
     "INSERT INTO products (sync_id, name, default_selling_price_minor) "
     "VALUES ('prd-2', 'X', 9007199254740992)",
     "Unsafe money storage"},
    {"money beyond -(2^53 - 1) on update",
     "UPDATE product_prices SET price_minor = -9007199254740992", "Unsafe money storage"},
    {"fractional money", "UPDATE journal_lines SET amount_minor = 1.5 WHERE sync_id = 'jl-1'",
     "Unsafe money storage"},
    {"text money", "UPDATE payments SET base_amount_minor = 'ten' WHERE id = 2",
     "Unsafe money storage"},
    {"unsafe document total", "UPDATE invoices SET total_amount_base_minor = 1e300 WHERE id = 2",
     "Unsafe money storage"},
    {"unsafe POS refund money", "UPDATE pos_sale_payments SET retained_minor = 9007199254740992",
     "Unsafe money storage"},
    {"fractional settlement rounding",
     "UPDATE payment_allocations SET rounding_base_amount_minor = 0.5 WHERE payment_id = 2",
     "Invalid settlement money"},
    {"whole settlement rounding",
     "UPDATE payment_allocations SET rounding_base_amount_minor = -3 WHERE payment_id = 2", ""},
    // Chart tree.
    {"parent must be a group",
     "INSERT INTO accounts (sync_id, code, category, parent_account_id) VALUES ('a', 'a', 'asset', "
     "1003)",
     "Account parent must be a group of the same category"},
    {"parent must share the category",
     "UPDATE accounts SET parent_account_id = 1004 WHERE id = 1006",
     "Account parent must be a group of the same category"},
    {"valid child under a group",
     "INSERT INTO accounts (sync_id, code, category, parent_account_id) VALUES ('a', 'a', 'asset', "
     "1006)",
     ""},
    {"no cycles", "UPDATE accounts SET parent_account_id = 1006 WHERE id = 1001",
     "Account hierarchy cannot contain a cycle"},
    {"no self parent", "UPDATE accounts SET parent_account_id = 1006 WHERE id = 1006",
     "Account hierarchy cannot contain a cycle"},
    {"category must match children", "UPDATE accounts SET category = 'expense' WHERE id = 1004",
     "Account category must match its children"},
    {"ledger with postings cannot become a group",
     "UPDATE accounts SET is_group = 1 WHERE id = 1005",
     "Cannot convert an account with postings or children"},
    {"group with children cannot become a ledger",
     "UPDATE accounts SET is_group = 0 WHERE id = 1002",
     "Cannot convert an account with postings or children"},
    {"empty group may become a ledger", "UPDATE accounts SET is_group = 0 WHERE id = 1006", ""},
    {"journal lines only on ledgers",
     "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, direction, amount_minor, "
     "currency, base_amount_minor, base_currency) VALUES ('jl-3', 1, 1004, 'debit', 1, 'USD', 1, "
     "'USD')",
     "Journal entries require a posting account"},
    {"journal line moved to a group",
     "UPDATE journal_lines SET account_id = 1001 WHERE sync_id = 'jl-1'",
     "Journal entries require a posting account"},
    // Money-account ledgers.
    {"ledger follows its money account",
     "UPDATE money_accounts SET names = '{\"en\":\"Front till\"}', account_number = '110109' "
     "WHERE id = 2002",
     ""},
    {"ledger shape is fixed", "UPDATE accounts SET code = 'custom:x' WHERE money_account_id = 2001",
     "Money account ledger must match its source and liquidity group"},
    {"ledger stays in its liquidity group",
     "UPDATE accounts SET parent_account_id = 1006 WHERE money_account_id = 2001",
     "Money account ledger must match its source and liquidity group"},
    {"ledger ownership never changes",
     "UPDATE accounts SET money_account_id = 2002 WHERE money_account_id = 2001",
     "Money account ledger ownership cannot change"},
    {"ledgers are never deleted", "DELETE FROM accounts WHERE money_account_id = 2002",
     "Money account ledgers are retained with their source"},
    {"ledger number mirrors its source",
     "UPDATE accounts SET account_number = '999' WHERE money_account_id = 2001",
     "Money account number must match its source"},
    {"journal line on another money account's ledger",
     "UPDATE journal_lines SET money_account_id = 2002 WHERE sync_id = 'jl-2'",
     "Journal ledger belongs to a different money account"},
    {"posted money account keeps its currency",
     "UPDATE money_accounts SET currency = 'EUR' WHERE id = 2001",
     "Money account identity, kind and currency cannot change after posting"},
    {"posted money account keeps its kind",
     "UPDATE money_accounts SET kind = 'bank' WHERE id = 2001",
     "Money account identity, kind and currency cannot change after posting"},
    {"unposted money account may change kind",
     "UPDATE money_accounts SET kind = 'wallet' WHERE id = 2002", ""},
    // Catalogue and documents.
    {"price list currency locked by prices", "UPDATE price_lists SET currency = 'EUR' WHERE id = 1",
     "Price list currency is locked by prices"},
    {"due date only on credit documents",
     "UPDATE invoices SET payment_type = 'cash', due_date = '2026-02-01' WHERE id = 2",
     "CHECK constraint failed*"},
    {"due date must be a calendar day", "UPDATE invoices SET due_date = '2026-02-30' WHERE id = 2",
     "CHECK constraint failed*"},
    {"credit document needs a party", "UPDATE invoices SET customer_id = NULL WHERE id = 2",
     "CHECK constraint failed*"},
    {"cash document may go without a party",
     "UPDATE invoices SET customer_id = NULL, payment_type = 'cash' WHERE id = 2", ""},
    // Point-of-sale projection and facts.
    {"completed sale's invoice", "UPDATE invoices SET notes = 'x' WHERE id = 1",
     "POS projection is immutable; use linked correction facts"},
    {"completed sale's invoice line", "DELETE FROM invoice_items WHERE id = 1",
     "POS projection is immutable; use linked correction facts"},
    {"completed sale's payment", "UPDATE payments SET status = 'voided' WHERE id = 1",
     "POS projection is immutable; use linked correction facts"},
    {"completed sale's allocation",
     "UPDATE payment_allocations SET archived_at = 'now' WHERE payment_id = 1",
     "POS projection is immutable; use linked correction facts"},
    {"completed sale's stock", "UPDATE inventory_events SET archived_at = 'now'",
     "POS projection is immutable; use linked correction facts"},
    {"incomplete sale's invoice is still open", "UPDATE invoices SET notes = 'x' WHERE id = 2", ""},
    {"completed sale", "UPDATE pos_sales SET projection_plan = '{}' WHERE id = 1",
     "POS sales are immutable once complete"},
    {"number claims", "DELETE FROM pos_number_claims", "POS number claims are immutable"},
    {"sessions", "UPDATE pos_sessions SET note = 'x'", "POS sessions are immutable"},
    {"completed return's credit note", "UPDATE credit_notes SET notes = 'x' WHERE id = 1",
     "POS projection is immutable; use linked correction facts"},
    {"cart revisions", "UPDATE pos_cart_revisions SET content_json = '[]'",
     "POS cart revisions are immutable"},
    {"one selected cart per session", "UPDATE pos_cart_workspaces SET selected = 1",
     "UNIQUE constraint failed*"},
    {"checkout intent content", "UPDATE pos_checkout_intents SET intent_json = '[]'",
     "POS checkout intents are immutable"},
    {"checkout intent status moves", "UPDATE pos_checkout_intents SET status = 'uncertain'", ""},
    {"register bindings", "UPDATE pos_register_bindings SET epoch = 2",
     "POS register bindings are immutable"},
    // Other facts.
    {"close evidence", "UPDATE accounting_close_evidence SET content_json = '[]'",
     "Inventory close evidence is immutable"},
    {"count pages", "DELETE FROM inventory_count_pages", "Inventory count pages are immutable"},
    {"fiscal transfers", "DELETE FROM fiscal_transfers", "Fiscal transfers are immutable"},
    {"one opening trial balance",
     "INSERT INTO opening_trial_balances (sync_id, effective_on, currency, reason, evidence_ref, "
     "approved_by, approved_at, schedules_json, lines_json) VALUES ('opening-trial-2', "
     "'2024-12-31', 'USD', 'Again', 'Ledger', 'install-1', 'now', '{}', '[]')",
     "UNIQUE constraint failed*"},
    {"allocation action content", "UPDATE payment_allocation_actions SET payload_json = '[]'",
     "Allocation actions are immutable"},
    {"allocation action admission",
     "UPDATE payment_allocation_actions SET status = 'admitted', "
     "server_seq = 4",
     ""},
    {"reconciliation movement keeps its source",
     "UPDATE inventory_events SET reconciliation_sync_id = NULL WHERE sync_id = 'iev-2'",
     "Posted stock reconciliations are immutable. Create a new reconciliation to correct the "
     "count."},
    {"accountant journals", "UPDATE accountant_journals SET effective_on = '2026-01-06'",
     "Accountant journals are immutable"},
    {"posted opening balances",
     "UPDATE opening_balances SET amount_minor = 1, base_amount_minor = 1",
     "Posted opening balances cannot be overwritten. Use Cancel and Amend, or create a "
     "correction."},
    {"cancelling a posted opening balance",
     "UPDATE opening_balances SET status = 'cancelled', cancelled_at = 'now'", ""},
    {"submitted purchase receipts", "UPDATE purchase_receipt_lines SET quantity = 2",
     "Submitted purchase receipts are immutable"},
};

// Both tests share one migrated and filled database, because building it for each test would
// repeat all migrations. The price is a rule for every test added here: whatever it writes must be
// undone before it ends, since the other test reads the same rows and the order of tests may
// change.
class GuardTriggers : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite. Migrations, then fixture rows,
  // is the required order.
  static void SetUpTestSuite() {
    database_ = new TestDatabase();
    // Creates the tables and guards and the seeded rows. The fixture refers to rows it does not
    // insert itself, such as price list 1, so it cannot load before this.
    runMigrations(database_->db());
    // The guards are already active while the fixture loads, so the order of its statements
    // counts. The purchase receipt goes in as a draft, gets its line and is submitted last,
    // because a submitted receipt no longer accepts changes to its lines. Likewise the invoices,
    // payments, allocations and stock of the sales come before the pos_sales rows that freeze
    // them. The ledgers of the money accounts are not inserted at all: the schema creates them,
    // and the journal line jl-2 looks its ledger up by money account 2001.
    database_->db().execAsync(kFixture);
  }
  // Runs once, after the last test of the suite.
  static void TearDownTestSuite() {
    delete database_;
    // Cleared so that no dangling pointer remains if the suite is set up again in the same
    // process, as happens when tests are repeated.
    database_ = nullptr;
  }

  // The database's own text of the error of running sql inside a savepoint that is then rolled
  // back (without the command's prefix), or "".
  static std::string errorOf(const std::string& sql) {
    // The text the database layer puts before SQLite's own message. Taking it off lets the table
    // hold exactly what a trigger raises: "Desktop SQLite exec failed: Unsafe money storage"
    // becomes "Unsafe money storage".
    const std::string prefix = "Desktop SQLite exec failed: ";
    auto& db = database_->db();
    // Outside a transaction SQLite starts one with the savepoint, so the statement and all its
    // trigger effects can be undone together. It stands before the try block: a failure here is a
    // broken setup and should end the test, not be taken for a guard's message.
    db.execAsync("SAVEPOINT guard_case");
    std::string error;
    // Success is a normal outcome here, so the error is caught and handed back as text for the
    // caller to compare.
    try {
      // A failed statement must leave the savepoint in place for the rollback below. That holds
      // for errors that abort the statement alone, the default for constraints; a trigger that
      // raised ROLLBACK would end the whole transaction and the savepoint with it.
      db.execAsync(sql);
    } catch (const std::runtime_error& failure) {
      error = failure.what();
      // A message without the prefix is kept whole, so an unexpected failure shows its full text
      // in the comparison.
      if (error.starts_with(prefix))
        error = error.substr(prefix.size());
    }
    // Needed after success as well as failure: an accepted statement has changed rows that later
    // cases count on, such as account 1006 being an empty group.
    db.execAsync("ROLLBACK TO guard_case");
    // ROLLBACK TO undoes the writes but keeps the savepoint on SQLite's stack. Without the release
    // each case would leave one more behind and the transaction would stay open. After the
    // rollback nothing is left to commit.
    db.execAsync("RELEASE guard_case");
    return error;
  }

  // Static because the suite functions that create and delete it are static and every test object
  // must see the same database. It is valid between SetUpTestSuite and TearDownTestSuite.
  static TestDatabase* database_;
};

// The declaration in the class is not a definition, so the member needs this one. It stays null
// until the suite is set up.
TestDatabase* GuardTriggers::database_ = nullptr;

// Runs the whole table through errorOf and compares the message, not just the fact of a failure. A
// statement refused by the wrong guard therefore fails its case, and so does one that must pass
// but is refused.
TEST_F(GuardTriggers, EachGuardRefusesWhatItGuardsAndOnlyThat) {
  for (const auto& guardCase : kCases) {
    // Adds the case name to any failure in this turn of the loop; the expectations below would
    // otherwise not say which case they belong to.
    SCOPED_TRACE(guardCase.name);
    const std::string error = errorOf(guardCase.sql);
    // The test for empty has to come first, as back() on an empty string is undefined, and empty
    // is what every case that must succeed carries.
    if (!guardCase.error.empty() && guardCase.error.back() == '*') {
      // Drops the star: "CHECK constraint failed*" leaves the 23 characters "CHECK constraint
      // failed". SQLite goes on to name the constraint or the columns, which the cases leave open.
      const std::string prefix = guardCase.error.substr(0, guardCase.error.size() - 1);
      // An error shorter than the prefix is simply compared whole, so a statement that wrongly
      // succeeds gives "" and fails here. The full error is printed, since the comparison shows no
      // more than its start.
      EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    } else {
      // Covers both the exact messages and the cases that must succeed, where both sides are
      // empty. If a guard refuses too much, its message appears as the actual value.
      EXPECT_EQ(error, guardCase.error);
    }
  }
}

// The guard cases show which changes to a ledger are refused; this test shows what the schema
// itself writes to it, first when the money account is inserted and then when its names and number
// change.
TEST_F(GuardTriggers, MoneyAccountLedgersFollowTheirSource) {
  auto& db = database_->db();
  // All columns are joined into one string, so a single comparison covers the row. In SQL a NULL
  // in any part makes the whole result NULL, so a missing value cannot slip through. The source's
  // sync id ma-till gives both acct-money-ma-till and money:ma-till, number and names are copied
  // from the till, and the parent 1002 is the group that also holds the fixture's cash_on_hand
  // ledger.
  EXPECT_EQ(scalar(db,
                   "SELECT sync_id || '|' || code || '|' || category || '|' || is_group || '|' || "
                   "normal_balance || '|' || report_role || '|' || parent_account_id || '|' || "
                   "account_number || '|' || names FROM accounts WHERE money_account_id = 2001"),
            "acct-money-ma-till|money:ma-till|asset|0|debit|current_assets|1002|110102|"
            "{\"en\":\"Till\"}");
  // The shared till has to keep its name and number for other tests, so the rename is done inside
  // a savepoint.
  db.execAsync("SAVEPOINT rename");
  // Money account 2001 already has a posting, which locks its kind and currency but not its names
  // or number. The update touches money_accounts alone; the ledger has to change through the
  // schema.
  db.execAsync(
      "UPDATE money_accounts SET names = '{\"en\":\"Front\"}', account_number = '110103' "
      "WHERE id = 2001");
  // Reads the ledger, not the money account, and does so before the rollback. Names and number are
  // joined without a separator, hence the 110103 directly after the closing brace.
  EXPECT_EQ(
      scalar(db, "SELECT names || account_number FROM accounts WHERE money_account_id = 2001"),
      "{\"en\":\"Front\"}110103");
  // Takes back the change to the money account and the one the schema made to its ledger; the
  // release then removes the savepoint itself.
  db.execAsync("ROLLBACK TO rename");
  db.execAsync("RELEASE rename");
}

}  // namespace
}  // namespace kestrova::app
