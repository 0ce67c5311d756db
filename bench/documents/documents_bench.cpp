// 10,000 invoices of 5 lines each created and submitted one transaction at a time through the
// document rules (totals, checks, the posting engine and its guards, audit) over the real
// transaction coordinator and a SQLite file, side by side with a plain SQLite program writing the
// same invoice, item, journal entry and journal line rows with prepared statements in the same
// number of transactions. Prints the statements each submit sends, by kind, and where the time
// goes (SQL by kind, the rest in the rules). Usage: bench_documents [invoices]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/documents/documents.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/database/direct_sqlite_connection.h"
#include "app/platform/database/handle_transaction.h"
#include "app/platform/schema/migrations.h"
#include "bench/side_by_side.h"
#include "bench/sqlite_statement.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova;
using bench::exec;
using bench::Statement;
using namespace kestrova::app;

// The quantities run from 1 to 5, so an invoice's subtotal is 15 times its unit price. Both sides
// loop over this constant, but the "x5" in the printed name is a literal in main and has to be
// changed with it.
constexpr int kLines = 5;

// Every statement the rules send, counted and timed by its first word.
class CountingConnection final : public SqlDatabase {
 public:
  explicit CountingConnection(const std::filesystem::path& file) : inner_(file) {}

  struct Tally {
    int64_t count = 0;
    double seconds = 0;
  };
  // Keyed by the first word of the SQL. Each timed call adds to one entry here and one in the map
  // below, so either map alone sums to the whole SQL time; adding both would count it twice.
  std::map<std::string, Tally> tallies;
  std::map<std::string, Tally> statements;  // by whole text

 protected:
  void doExec(const std::string& sql) override {
    timed(sql, [&] { inner_.execAsync(sql); });
  }
  RunResult doRun(const std::string& sql, const SqlParams& params) override {
    RunResult result;
    timed(sql, [&] { result = inner_.runAsync(sql, params); });
    return result;
  }
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override {
    std::vector<Json> rows;
    timed(sql, [&] { rows = inner_.getAllAsync(sql, params); });
    return rows;
  }

 private:
  template <typename Work>
  void timed(const std::string& sql, Work work) {
    // The verb ends at the first space or newline: "BEGIN IMMEDIATE" counts as "BEGIN". With
    // neither, find_first_of gives npos and substr keeps the whole text, as for "COMMIT". SQL that
    // starts with a newline would be counted under an empty verb.
    const std::string verb = sql.substr(0, sql.find_first_of(" \n"));
    const auto start = std::chrono::steady_clock::now();
    // An exception from the statement passes straight through, so a failed statement is not
    // tallied.
    work();
    // The clock is read before the maps are touched, so the cost of the bookkeeping does not count
    // as SQL time; it ends up in main's "rules and coordinator" figure.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (Tally* tally : {&tallies[verb], &statements[sql]}) {
      ++tally->count;
      tally->seconds += seconds;
    }
  }

  DirectSqliteConnection inner_;
};

class AllowAll final : public PermissionCheck {
 public:
  bool allows(std::string_view, std::string_view) const override { return true; }
};

// An audit that only counts: the audit trail's own row is left out of both sides.
class RowAudit final : public MutationAudit {
 public:
  void record(TransactionContext&, const MutationAuditRecord&) override { ++records; }
  int64_t records = 0;
};

// Called once for each file, so both sides start from the same schema, chart and customer. The
// chart must be in place before runPlain, which finds its accounts by posting role.
void prepareWorkspace(const std::filesystem::path& file) {
  DirectDatabase database(file);
  RunMigrationsOptions options;
  options.seedMoneyAccount = false;  // a new business: the chart is provisioned below
  runMigrations(database.connection(), options);
  database.transaction([](TransactionContext& tx) {
    provisionWorkspaceChart(tx, defaultChartTemplate());
    // Both sides refer to this customer as party 1: invoiceInput through partyId, runPlain through
    // literals in its SQL and bindings. A party inserted before it would break that.
    tx.runAsync(
        "INSERT INTO parties (sync_id, name, is_customer) VALUES ('party-bench', 'Bench', 1)");
  });
}

// The unit price cycles through 90 values, from "10.25" to "99.25"; index 91 gives "11.25".
// runPlain computes the same prices, quantities and discount in integers, so a change here must be
// repeated there or the two sides no longer write the same amounts.
Json invoiceInput(int index) {
  Json items = Json::array();
  for (int line = 0; line < kLines; ++line)
    items.push_back({{"name", "Line " + std::to_string(line)},
                     {"quantity", 1 + line},
                     {"unitPrice", std::to_string(10 + index % 90) + ".25"}});
  return {{"partyId", 1},
          {"currency", "USD"},
          {"issuedAt", "2024-05-01"},
          {"discountAmount", "1.00"},
          {"items", items}};
}

// Submits the invoices one by one, each in a transaction of its own, and returns the seconds for
// the whole loop. The services are set up outside the timer, but building each invoice's JSON is
// inside it.
double runOurs(CountingConnection& connection, const std::filesystem::path& file, int invoices) {
  TransactionCoordinator coordinator;
  const WorkspaceIdentity identity{"bench", file.filename().string()};
  AllowAll permissions;
  RowAudit audit;
  DomainServices services;
  // The services hold plain pointers to these locals, which therefore have to live until the last
  // transaction is done.
  services.permissions = &permissions;
  services.audit = &audit;
  return bench::timeSeconds([&] {
    for (int index = 0; index < invoices; ++index)
      coordinator.transaction(identity, handleAcquirer(connection), [&](TransactionContext& tx) {
        createSubmittedDocument(tx, DocumentKind::Invoice, invoiceInput(index), services, {});
      });
  });
}

// Returns the id from the first row found, or 0 when no account has the role.
int64_t roleAccount(sqlite3* db, const char* role) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM accounts WHERE posting_role = ?", -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, role, -1, SQLITE_TRANSIENT);
  int64_t id = 0;
  if (sqlite3_step(statement) == SQLITE_ROW)
    id = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return id;
}

// The same rows, one transaction per invoice, by prepared statements.
double runPlain(const std::filesystem::path& file, int invoices) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // Set before any transaction begins, since SQLite cannot switch into WAL mode inside one.
  exec(db, "PRAGMA journal_mode = WAL");
  // The account ids are read once, before the timer starts, so the timed loop itself issues only
  // inserts and transaction statements.
  const int64_t receivable = roleAccount(db, "accounts_receivable");
  const int64_t discount = roleAccount(db, "discount_allowed");
  const int64_t sales = roleAccount(db, "sales_revenue");
  // Declared outside the block so that it outlives it. The block ends the life of the four
  // prepared statements before sqlite3_close, which answers SQLITE_BUSY while a statement is still
  // unfinalized.
  double seconds = 0;
  {
    // Amounts are stored in ten-thousandths, so the literal 10000 is the discount of 1.00 that
    // invoiceInput gives as text.
    Statement invoice(db,
                      "INSERT INTO invoices (sync_id, invoice_number, customer_id, currency, "
                      "base_currency, exchange_rate, payment_type, subtotal_minor, "
                      "discount_amount_minor, total_amount_minor, subtotal_base_minor, "
                      "discount_amount_base_minor, total_amount_base_minor, issued_at, docstatus) "
                      "VALUES (?, ?, 1, 'USD', 'USD', 1, 'credit', ?, 10000, ?, ?, 10000, ?, "
                      "'2024-05-01', 1)");
    Statement item(db,
                   "INSERT INTO invoice_items (invoice_id, product_name_snapshot, quantity, "
                   "unit_price_minor, line_total_minor) VALUES (?, ?, ?, ?, ?)");
    Statement entry(db,
                    "INSERT INTO journal_entries (sync_id, source_kind, source_id, source_event, "
                    "effective_at, description, document_posting_version, "
                    "document_posting_provenance) VALUES (?, 'invoice', ?, 'document', "
                    "'2024-05-01', ?, 1, 'recorded')");
    Statement line(db,
                   "INSERT INTO journal_lines (sync_id, journal_entry_id, account_id, party_id, "
                   "line_index, direction, amount_minor, currency, base_amount_minor, "
                   "base_currency, exchange_rate, description) VALUES (?, ?, ?, ?, ?, ?, ?, 'USD', "
                   "?, 'USD', 1, ?)");
    seconds = bench::timeSeconds([&] {
      for (int index = 0; index < invoices; ++index) {
        // Takes the write lock at once instead of at the first insert. One transaction per invoice
        // matches runOurs, so both sides pay for the same number of commits.
        exec(db, "BEGIN IMMEDIATE");
        // For index 0 this is 10 * 10000 + 2500 = 102500, which is 10.25. The five lines then add
        // up to 15 * 102500 = 1537500, and the total after the discount is 1527500.
        const int64_t price = (10 + index % 90) * 10000 + 2500;
        int64_t subtotal = 0;
        for (int n = 0; n < kLines; ++n)
          subtotal += price * (n + 1);
        const std::string number = "INV-" + std::to_string(index + 1);
        invoice.text(1, "inv-plain-" + std::to_string(index));
        invoice.text(2, number);
        invoice.integer(3, subtotal);
        invoice.integer(4, subtotal - 10000);
        invoice.integer(5, subtotal);
        invoice.integer(6, subtotal - 10000);
        invoice.step();
        // Must be read before the items are inserted, because each insert on this connection
        // replaces the last row id.
        const int64_t invoiceId = sqlite3_last_insert_rowid(db);
        for (int n = 0; n < kLines; ++n) {
          item.integer(1, invoiceId);
          item.text(2, "Line " + std::to_string(n));
          item.integer(3, n + 1);
          item.integer(4, price);
          item.integer(5, price * (n + 1));
          item.step();
        }
        const std::string id = std::to_string(invoiceId);
        entry.text(1, "je-invoice-" + id + "-document");
        entry.integer(2, invoiceId);
        entry.text(3, "Invoice " + number);
        entry.step();
        // Read before the first journal line for the same reason: all four lines refer to this
        // entry.
        const int64_t entryId = sqlite3_last_insert_rowid(db);
        // The entry balances: debits are subtotal + 10000 and credits 10000 + subtotal, 1547500
        // each for index 0. The receivable account is left with 1527500, the invoice's total.
        const struct {
          int64_t account;
          bool party;
          const char* direction;
          int64_t amount;
          const char* description;
        } lines[] = {{receivable, true, "debit", subtotal, nullptr},
                     {discount, false, "debit", 10000, nullptr},
                     {receivable, true, "credit", 10000, "Customer discount"},
                     {sales, false, "credit", subtotal, nullptr}};
        // The 4 must match the length of the array above. The sync id counts lines from 1, while
        // line_index counts from 0.
        for (int n = 0; n < 4; ++n) {
          line.text(1, "jl-invoice-" + id + "-document-" + std::to_string(n + 1));
          line.integer(2, entryId);
          line.integer(3, lines[n].account);
          // NULL is bound explicitly because SQLite keeps a statement's bindings across a reset;
          // the discount line could otherwise carry the party of the receivable line before it.
          if (lines[n].party)
            line.integer(4, 1);
          else
            line.null(4);
          line.integer(5, n);
          line.text(6, lines[n].direction);
          line.integer(7, lines[n].amount);
          line.integer(8, lines[n].amount);
          // Likewise, the sales line must not inherit "Customer discount" from the line before it.
          if (lines[n].description)
            line.text(9, lines[n].description);
          else
            line.null(9);
          line.step();
        }
        exec(db, "COMMIT");
      }
    });
  }
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc" ends in the usage message just as 0 or a
  // negative count does.
  const int invoices = argc > 1 ? std::atoi(argv[1]) : 10'000;
  if (invoices <= 0) {
    std::fprintf(stderr, "usage: bench_documents [invoices]\n");
    return 2;
  }
  try {
    // Declared first and so destroyed last, after the counting connection to a file inside it.
    kestrova::testing::TempDir root;
    const std::filesystem::path ours = root.path() / "ours.db";
    const std::filesystem::path plain = root.path() / "plain.db";
    prepareWorkspace(ours);
    prepareWorkspace(plain);
    // Opened only after the workspace is prepared, so the migrations and the chart do not appear
    // in the tallies.
    CountingConnection counting(ours);
    const double oursSeconds = runOurs(counting, ours, invoices);
    const double plainSeconds = runPlain(plain, invoices);
    bench::printComparison("documents.invoices_" + std::to_string(invoices) + "x5_submitted",
                           oursSeconds, plainSeconds);
    double sqlSeconds = 0;
    int64_t statements = 0;
    for (const auto& [verb, tally] : counting.tallies) {
      // An average over all invoices: 20,000 statements for 10,000 invoices print as 2.00, and a
      // statement sent only once shows as 0.00.
      std::printf("  statements per submit: %-10s %7.2f  (%.3f s)\n", verb.c_str(),
                  static_cast<double>(tally.count) / invoices, tally.seconds);
      sqlSeconds += tally.seconds;
      statements += tally.count;
    }
    std::printf("  statements per submit: %-10s %7.2f\n", "all",
                static_cast<double>(statements) / invoices);
    // The middle figure is what remains of our time after the SQL, so it also holds the JSON
    // building and the tallying.
    std::printf("  time: sql %.3f s, rules and coordinator %.3f s, plain program %.3f s\n",
                sqlSeconds, oursSeconds - sqlSeconds, plainSeconds);
    // The statements that took longest in all, so that a slow one can be found by its text.
    std::vector<std::pair<double, std::string>> slowest;
    // The seconds come first in the pair so that the descending sort puts the slowest statement at
    // the front; equal times fall back to the text.
    for (const auto& [sql, tally] : counting.statements)
      slowest.emplace_back(tally.seconds, sql);
    std::sort(slowest.begin(), slowest.end(), std::greater<>());
    for (size_t i = 0; i < slowest.size() && i < 5; ++i) {
      // Cut to 160 bytes and freed of newlines, so each statement prints on one line.
      std::string text = slowest[i].second.substr(0, 160);
      std::replace(text.begin(), text.end(), '\n', ' ');
      std::printf("  slowest %zu: %.3f s  %s\n", i + 1, slowest[i].first, text.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_documents: %s\n", error.what());
    return 1;
  }
  return 0;
}
