// 10,000 inflows, each allocated to two invoices, one transaction per payment: through the
// payments rules on the runtime's coordinator (payment, allocations, journal through the engine),
// beside a plain SQLite program writing the same payment, allocation, journal entry and journal
// line rows with prepared statements.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/payments/payment_allocations.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/schema/migrations.h"
#include "bench/side_by_side.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova::app;
using kestrova::bench::printComparison;
using kestrova::bench::selected;
using kestrova::bench::timeSeconds;

// Also fixes the size of the invoice set: prepare writes 2 × 10,000 = 20,000 invoices, and both
// timed loops spend them in pairs, so no invoice is settled by two payments.
constexpr int kPayments = 10000;
// The scale is 10,000 units to 1.00, so the 100.00 payment is 1,000,000 units: 600,000 settles the
// first invoice in full and 400,000 leaves 200,000 open on the second.
constexpr int64_t kInvoiceUnits = 600000;  // 60.00 each; a payment of 100.00 pays 60 + 40

// Grants whatever is asked without keeping state, so one instance serves the whole run.
class AllowAll final : public PermissionCheck {
 public:
  bool allows(std::string_view, std::string_view) const override { return true; }
};
class NoAudit final : public MutationAudit {
 public:
  void record(TransactionContext&, const MutationAuditRecord&) override {}
};

// Row ids that are valid in the database prepare filled and in no other. main therefore keeps one
// Workspace for ours.db and another for plain.db.
struct Workspace {
  int64_t customer = 0;
  int64_t till = 0;
  // Base of the invoice range. The loops reach the rest by offset, which needs the invoice ids to
  // be consecutive.
  int64_t firstInvoice = 0;
};

// A migrated workspace with its chart, a customer, a till and 2 × kPayments credit invoices.
Workspace prepare(DirectDatabase& database) {
  // The inserts below need the tables, so the schema comes first, ahead of the transaction.
  runMigrations(database.connection(), {});
  Workspace workspace;
  // One transaction holds the chart, the customer and all the invoices, so the set-up pays for one
  // commit instead of 20,000.
  database.transaction([&](TransactionContext& tx) {
    provisionPersonalChart(tx, defaultChartTemplate());
    workspace.customer =
        tx.runAsync("INSERT INTO parties (sync_id, name, is_customer) VALUES ('c', 'C', 1)")
            .lastInsertRowId;
    // Needs at least one money account by now, which is why the lookup follows provisioning inside
    // the same transaction.
    workspace.till =
        tx.getFirstAsync("SELECT id FROM money_accounts LIMIT 1")->at("id").get<int64_t>();
    for (int i = 0; i < 2 * kPayments; ++i) {
      const int64_t id =
          tx.runAsync(
                "INSERT INTO invoices (sync_id, invoice_number, customer_id, currency, "
                "base_currency, total_amount_minor, total_amount_base_minor, issued_at) "
                "VALUES (?, ?, ?, 'USD', 'USD', ?, ?, '2024-05-01')",
                {"inv-" + std::to_string(i), "I-" + std::to_string(i), workspace.customer,
                 kInvoiceUnits, kInvoiceUnits})
              .lastInsertRowId;
      // Nothing else inserts invoices during this loop, so the ids run on from the first: invoice
      // i has id firstInvoice + i.
      if (i == 0)
        workspace.firstInvoice = id;
    }
  });
  return workspace;
}

void ours(DirectDatabase& database, const Workspace& workspace, const DomainServices& services) {
  for (int i = 0; i < kPayments; ++i) {
    PaymentInput input;
    input.partyId = workspace.customer;
    input.moneyAccountId = workspace.till;
    input.direction = "inflow";
    input.amount = "100.00";
    input.currency = "USD";
    input.baseCurrency = "USD";
    input.paidAt = "2024-05-02T09:00:00.000Z";
    // Payment 0 takes offsets 0 and 1, payment 3 takes 6 and 7, and payment 9,999 takes 19,998 and
    // 19,999, the last two that prepare wrote.
    const int64_t first = workspace.firstInvoice + 2 * i;
    // A commit per payment, to match the BEGIN and COMMIT around each round in plain.
    database.transaction([&](TransactionContext& tx) {
      // The two allocations add up to 1,000,000 units, the whole of the 100.00 in input.amount.
      createAllocatedPayment(
          tx, input, {{"invoice", first, 600000}, {"invoice", first + 1, 400000}}, services);
    });
  }
}

// Owns one prepared statement for its lifetime. It must be destroyed before its connection closes;
// in plain the statements are locals, gone before main calls sqlite3_close.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // The persistent flag tells SQLite that the statement will be kept and reused many times,
    // which holds here for up to 20,000 or more runs.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  template <typename... Values>
  int64_t run(sqlite3* db, Values... values) {
    // The comma fold runs left to right, so the first value goes to parameter 1, the second to 2
    // and so on. Callers must pass values in the order of the question marks; the type of each one
    // picks the bind overload.
    int index = 0;
    (bind(++index, values), ...);
    // Suits statements that return no rows: a SELECT would stop at SQLITE_ROW and be reported as a
    // failure.
    if (sqlite3_step(statement_) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(db));
    // A stepped statement has to be reset before it can be bound again. Old bindings survive the
    // reset, but each call supplies the full set of values and overwrites them.
    sqlite3_reset(statement_);
    // This is the connection's latest insert, so it means something after an INSERT but not after
    // BEGIN or COMMIT.
    return sqlite3_last_insert_rowid(db);
  }

 private:
  void bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void bind(int index, std::nullptr_t) { sqlite3_bind_null(statement_, index); }
  // SQLite takes its own copy, so the binding does not depend on how long the caller's temporary
  // string lives.
  void bind(int index, const std::string& value) {
    sqlite3_bind_text(statement_, index, value.c_str(), -1, SQLITE_TRANSIENT);
  }
  sqlite3_stmt* statement_ = nullptr;
};

void plain(sqlite3* db, const Workspace& workspace, int64_t cashLedger, int64_t receivable) {
  // SQLite ignores a change of foreign_keys inside a transaction, so both settings are made before
  // the first BEGIN.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;", nullptr, nullptr,
               nullptr);
  Statement begin(db, "BEGIN IMMEDIATE");
  Statement commit(db, "COMMIT");
  Statement payment(db,
                    "INSERT INTO payments (sync_id, payment_sequence, party_id, money_account_id, "
                    "direction, amount_minor, currency, base_currency, exchange_rate, "
                    "base_amount_minor, payment_method, paid_at, accounting_date) VALUES "
                    "(?, ?, ?, ?, 'inflow', 1000000, 'USD', 'USD', 1, 1000000, 'cash', "
                    "'2024-05-02T09:00:00.000Z', '2024-05-02')");
  Statement allocation(
      db,
      "INSERT INTO payment_allocations (sync_id, payment_id, target_kind, target_id, party_id, "
      "target_currency, allocated_target_amount_minor, payment_currency, "
      "allocated_payment_amount_minor, target_base_amount_minor, payment_base_amount_minor, "
      "current_settlement_base_amount_minor, settlement_exchange_rate, effective_date) VALUES "
      "(?, ?, 'invoice', ?, ?, 'USD', ?, 'USD', ?, ?, ?, ?, 1, '2024-05-02')");
  Statement entry(db,
                  "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
                  "effective_at, description) VALUES (?, 'payment', ?, 'payment', "
                  "'2024-05-02', ?)");
  Statement line(db,
                 "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, "
                 "money_account_id, party_id, line_index, direction, amount_minor, currency, "
                 "base_amount_minor, base_currency, exchange_rate, description) VALUES "
                 "(?, ?, ?, ?, ?, ?, ?, ?, 'USD', ?, 'USD', 1, ?)");
  for (int i = 0; i < kPayments; ++i) {
    begin.run(db);
    const std::string n = std::to_string(i + 1);
    // The id is saved at once because the allocation inserts that follow change the connection's
    // last row id.
    const int64_t id =
        payment.run(db, "pay-" + n, int64_t{i + 1}, workspace.customer, workspace.till);
    const int64_t first = workspace.firstInvoice + 2 * i;
    // Payment and invoice share one currency at rate 1, so the target, payment and base amounts
    // are all the same number.
    allocation.run(db, "pal-a-" + n, id, first, workspace.customer, int64_t{600000},
                   int64_t{600000}, int64_t{600000}, int64_t{600000}, int64_t{600000});
    allocation.run(db, "pal-b-" + n, id, first + 1, workspace.customer, int64_t{400000},
                   int64_t{400000}, int64_t{400000}, int64_t{400000}, int64_t{400000});
    // For payment id 7 the key is "payment-7-payment", giving the entry "je-payment-7-payment" and
    // its lines "jl-payment-7-payment-1" to "-3".
    const std::string key = "payment-" + std::to_string(id) + "-payment";
    const int64_t entryId = entry.run(db, "je-" + key, id, "Payment " + std::to_string(id));
    // The debit of 1,000,000 balances the credits of 600,000 and 400,000 below. This line names
    // the till and no party; the credits name the customer and no money account.
    line.run(db, "jl-" + key + "-1", entryId, cashLedger, workspace.till, nullptr, int64_t{0},
             std::string("debit"), int64_t{1000000}, int64_t{1000000}, nullptr);
    line.run(db, "jl-" + key + "-2", entryId, receivable, nullptr, workspace.customer, int64_t{1},
             std::string("credit"), int64_t{600000}, int64_t{600000},
             "invoice " + std::to_string(first) + " settlement");
    line.run(db, "jl-" + key + "-3", entryId, receivable, nullptr, workspace.customer, int64_t{2},
             std::string("credit"), int64_t{400000}, int64_t{400000},
             "invoice " + std::to_string(first + 1) + " settlement");
    commit.run(db);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!selected(argc, argv, "payments_allocated_10000"))
    return 0;
  kestrova::testing::TempDir temp;
  AllowAll permissions;
  NoAudit audit;
  // Holds pointers to the two locals above, so they must stay alive as long as the services are in
  // use.
  DomainServices services;
  services.permissions = &permissions;
  services.audit = &audit;

  DirectDatabase database(temp.path() / "ours.db");
  const Workspace workspace = prepare(database);
  const double oursSeconds = timeSeconds([&] { ours(database, workspace, services); });

  int64_t cashLedger = 0, receivable = 0;
  Workspace plainWorkspace;
  {
    // The inner scope closes this database once the set-up is finished, before plain.db is opened
    // again through the C API.
    DirectDatabase plainDatabase(temp.path() / "plain.db");
    plainWorkspace = prepare(plainDatabase);
    // The ledger account ids are looked up here, outside the timing, because the plain program
    // writes them straight into its journal lines.
    plainDatabase.transaction([&](TransactionContext& tx) {
      cashLedger = tx.getFirstAsync("SELECT id FROM accounts WHERE money_account_id = ?",
                                    {plainWorkspace.till})
                       ->at("id")
                       .get<int64_t>();
      receivable = tx.getFirstAsync("SELECT id FROM accounts WHERE code = 'accounts_receivable'")
                       ->at("id")
                       .get<int64_t>();
    });
  }
  sqlite3* db = nullptr;
  sqlite3_open((temp.path() / "plain.db").c_str(), &db);
  const double baselineSeconds =
      timeSeconds([&] { plain(db, plainWorkspace, cashLedger, receivable); });
  sqlite3_close(db);
  printComparison("payments_allocated_10000", oursSeconds, baselineSeconds);
  return 0;
}
