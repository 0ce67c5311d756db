// Checkout latency at the till: one sale of 5 lines paid by cash (with change) and card, timed
// as prepare + execute + commit, with 1,000, 10,000 and 100,000 completed sales already in the
// workspace, beside a plain SQLite program inserting the same rows one sale per transaction; and
// the close of a session of 1,000 sales; and the latency of a return (prepare + execute + commit)
// against a sale of 20 lines that has 5 earlier returns, with as many sales in the workspace.
//
// The workspace is filled through the real checkout (cart saved, prepared, executed), committed
// 500 sales per transaction to get there quickly; only the measured sales commit one by one.
// The plain program replays, for each sale, the rows our checkout inserted for one sale (same
// tables, indexes and triggers: it runs on a copy of the workspace), with its unique texts made
// unique, through prepared statements in one transaction each. It does not re-derive anything.
//
// Usage: bench_pos [filter] [largest size] (sizes 1000, 10000, 100000 up to the largest; the
// return benchmark runs at the largest size, after the checkout's when both run).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/domain/catalog/products.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_registers.h"
#include "app/domain/pos/pos_returns.h"
#include "app/domain/pos/pos_sessions.h"
#include "bench/side_by_side.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace {

using namespace kestrova::app;
using kestrova::Json;
using kestrova::app::testing::DomainFixture;

// Enough measured sales that the 99th percentile is not one or two stray commits.
constexpr int kMeasured = 1000;
constexpr int kFillBatch = 500;
// Returns: each measured return is against its own sale of 20 lines with 5 earlier returns.
constexpr int kMeasuredReturns = 500;
constexpr int kReturnSaleLines = 20;
constexpr int kEarlierReturns = 5;

class MemoryStorage final : public PosNumberingStorage {
 public:
  std::optional<std::string> read(const std::string& key) override {
    const auto found = items.find(key);
    return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void write(const std::string& key, const std::string& value) override { items[key] = value; }
  std::map<std::string, std::string> items;
};

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return values[index];
}

class Till {
 public:
  Till() {
    cashier_.installId = "install-bench";
    cashier_.userId = "user-bench";
    cashier_.name = "Bench";
    fixture_.transaction([&](TransactionContext& tx) {
      provisionWorkspaceChart(tx, defaultChartTemplate());
      tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"USD\"]'");
      const int64_t till = tx.runAsync(
                                 "INSERT INTO money_accounts (sync_id, name, names, kind, "
                                 "currency) VALUES ('ma-till', 'Till', '{\"en\":\"Till\"}', "
                                 "'cash', 'USD')")
                               .lastInsertRowId;
      const int64_t card = tx.runAsync(
                                 "INSERT INTO money_accounts (sync_id, name, names, kind, "
                                 "currency) VALUES ('ma-card', 'Card', '{\"en\":\"Card\"}', "
                                 "'bank', 'USD')")
                               .lastInsertRowId;
      const int64_t unit =
          tx.getFirstAsync("SELECT id FROM units WHERE sync_id = 'seed-unit-piece'")
              ->at("id")
              .get<int64_t>();
      for (int i = 0; i < 5; ++i) {
        ProductInput product;
        product.name = "Item " + std::to_string(i);
        product.barcode = "90" + std::to_string(i);
        product.defaultSellingPrice = std::to_string(i + 1) + ".25";
        product.trackInventory = false;
        product.sellingUnitId = unit;
        const int64_t id = createProduct(tx, fixture_.services, product)["id"];
        products_.push_back(tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {id})
                                ->at("sync_id")
                                .get<std::string>());
      }
      PosRegisterInput input;
      input.name = "Front till";
      input.locationId =
          tx.getFirstAsync("SELECT id FROM locations ORDER BY id LIMIT 1")->at("id").get<int64_t>();
      input.defaultCurrency = "USD";
      input.cashAccountIds = {till, card};
      registerId_ =
          savePosRegisterInTransaction(tx, std::nullopt, input, cashier_, fixture_.services)["id"];
      bindPosRegisterInTransaction(tx, registerId_, cashier_, fixture_.services);
    });
    environment_.documents = {&stock_, &settlement_};
    environment_.numbering = storage_;
    openSession();
  }

  void openSession() {
    fixture_.transaction([&](TransactionContext& tx) {
      sessionId_ = openPosSessionInTransaction(
          tx, {registerId_, {PosCashCount{"ma-till", "USD", "100.00"}}, "Bench"}, cashier_,
          fixture_.services)["id"];
    });
  }

  // One sale's cart saved in tx (one line per product, or that many lines over the products,
  // each of that quantity); returns the checkout request.
  PosCheckoutRequest saveCart(TransactionContext& tx, size_t lines = 0, int quantity = 1) {
    const Json loaded = loadPosCheckoutWorkspace(tx, cashier_, fixture_.services);
    Json content = loaded["cart"]["content"];
    content["lines"] = Json::array();
    int64_t total = 0;
    for (size_t i = 0; i < (lines == 0 ? products_.size() : lines); ++i) {
      const size_t product = i % products_.size();
      const int64_t price = (static_cast<int64_t>(product) + 1) * 10000 + 2500;
      total += price * quantity;
      content["lines"].push_back({{"lineId", "l" + std::to_string(i)},
                                  {"productSyncId", products_[product]},
                                  {"unitSyncId", "seed-unit-piece"},
                                  {"quantity", quantity},
                                  {"unitPriceMinor", price},
                                  {"discountMinor", 0}});
    }
    const Json cart =
        savePosWorkspaceCart(tx, cashier_, {loaded["cart"]["cartId"], loaded["cart"]["revision"]},
                             content, fixture_.services)["cart"];
    // 16.25 in all: 10.00 cash against 20.00 tendered, the rest by card.
    const Json tenders = {
        {{"moneyAccountSyncId", "ma-till"}, {"tenderedMinor", 200000}, {"changeMinor", 100000}},
        {{"moneyAccountSyncId", "ma-card"}, {"tenderedMinor", total - 100000}}};
    return {cart["cartId"], cart["revision"], std::nullopt, cart["content"],
            Json{{"tenders", tenders}}};
  }

  void sellIn(TransactionContext& tx) {
    const PosCheckoutRequest request = saveCart(tx);
    const std::string key =
        preparePosCheckoutInTransaction(tx, cashier_, request, fixture_.services)["checkoutKey"];
    executePosSaleInTransaction(tx, cashier_, key, fixture_.services, environment_);
  }

  void fillTo(int64_t sales) {
    while (completed_ < sales) {
      const int64_t batch = std::min<int64_t>(kFillBatch, sales - completed_);
      fixture_.transaction([&](TransactionContext& tx) {
        for (int64_t i = 0; i < batch; ++i)
          sellIn(tx);
      });
      completed_ += batch;
      fixture_.audit.records.clear();
      fixture_.sync.operations.clear();
    }
  }

  // Milliseconds of prepare + execute + commit for each measured sale (the cart is saved first,
  // outside the timing).
  std::vector<double> measure(int count) {
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
      PosCheckoutRequest request;
      fixture_.transaction([&](TransactionContext& tx) { request = saveCart(tx); });
      const auto start = std::chrono::steady_clock::now();
      std::string key;
      fixture_.transaction([&](TransactionContext& tx) {
        key = preparePosCheckoutInTransaction(tx, cashier_, request,
                                              fixture_.services)["checkoutKey"];
      });
      fixture_.transaction([&](TransactionContext& tx) {
        executePosSaleInTransaction(tx, cashier_, key, fixture_.services, environment_);
      });
      latencies.push_back(millisSince(start));
    }
    completed_ += count;
    return latencies;
  }

  void sellOnce() {
    PosCheckoutRequest request;
    fixture_.transaction([&](TransactionContext& tx) { request = saveCart(tx); });
    std::string key;
    fixture_.transaction([&](TransactionContext& tx) {
      key =
          preparePosCheckoutInTransaction(tx, cashier_, request, fixture_.services)["checkoutKey"];
    });
    fixture_.transaction([&](TransactionContext& tx) {
      executePosSaleInTransaction(tx, cashier_, key, fixture_.services, environment_);
    });
  }

  // A sale of many lines, completed; its sale sync id.
  std::string sellLines(size_t lines, int quantity) {
    PosCheckoutRequest request;
    fixture_.transaction([&](TransactionContext& tx) { request = saveCart(tx, lines, quantity); });
    fixture_.transaction([&](TransactionContext& tx) {
      const std::string key =
          preparePosCheckoutInTransaction(tx, cashier_, request, fixture_.services)["checkoutKey"];
      executePosSaleInTransaction(tx, cashier_, key, fixture_.services, environment_);
    });
    ++completed_;
    std::string saleSyncId;
    fixture_.transaction([&](TransactionContext& tx) {
      saleSyncId = tx.getFirstAsync("SELECT sync_id FROM pos_sales ORDER BY id DESC LIMIT 1")
                       ->at("sync_id")
                       .get<std::string>();
    });
    return saleSyncId;
  }

  // Returns one unit of a line of the sale: the draft saved first, then prepare + execute +
  // commit timed (milliseconds).
  double returnOne(const std::string& saleSyncId, const std::string& lineId) {
    Json draft;
    fixture_.transaction([&](TransactionContext& tx) {
      draft = savePosReturnDraft(tx, cashier_,
                                 {saleSyncId, sessionId_, std::nullopt, 0,
                                  Json::array({{{"lineId", lineId}, {"quantity", 1}}})},
                                 fixture_.services);
    });
    const auto start = std::chrono::steady_clock::now();
    std::string key;
    fixture_.transaction([&](TransactionContext& tx) {
      key = preparePosReturn(tx, cashier_, draft["draftId"], draft["revision"],
                             fixture_.services)["operationKey"];
    });
    fixture_.transaction([&](TransactionContext& tx) {
      executePosReturn(tx, cashier_, key, fixture_.services, returnEnvironment_);
    });
    return millisSince(start);
  }

  std::vector<double> measureReturns(int count) {
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
      const std::string sale = sellLines(kReturnSaleLines, 10);
      for (int earlier = 0; earlier < kEarlierReturns; ++earlier)
        returnOne(sale, "l" + std::to_string(earlier));
      latencies.push_back(returnOne(sale, "l" + std::to_string(kEarlierReturns)));
      fixture_.audit.records.clear();
      fixture_.sync.operations.clear();
    }
    return latencies;
  }

  int64_t completed() const { return completed_; }

  double closeSession() {
    const auto start = std::chrono::steady_clock::now();
    fixture_.transaction([&](TransactionContext& tx) {
      const Json expected = [&] {
        const Json session = *findPosSessionInTransaction(tx, sessionId_);
        return expectedPosCash(tx, sessionId_, session["openingCash"]);
      }();
      std::vector<PosCashCount> counted;
      for (const Json& line : expected) {
        if (line.value("money_account_sync_id", "") == "ma-till")
          counted.push_back({"ma-till", "USD", line["expected_minor"].get<int64_t>() / 10000.0});
      }
      closePosSessionInTransaction(tx, {sessionId_, counted, "Closed"}, cashier_,
                                   fixture_.services);
    });
    return millisSince(start);
  }

  // The rows one more sale inserts, its cart included (a new cart and its revision), table by
  // table.
  std::vector<std::pair<std::string, Json>> captureOneSale() {
    std::map<std::string, int64_t> before;
    fixture_.transaction([&](TransactionContext& tx) {
      for (const Json& table : tx.getAllAsync("SELECT name FROM pragma_table_list WHERE schema = "
                                              "'main' AND type = 'table' AND wr = 0 "
                                              "AND name NOT LIKE 'sqlite_%'"))
        before[table["name"]] = tx.getFirstAsync("SELECT COALESCE(MAX(rowid), 0) AS top FROM \"" +
                                                 table["name"].get<std::string>() + "\"")
                                    ->at("top")
                                    .get<int64_t>();
    });
    sellOnce();
    std::vector<std::pair<std::string, Json>> inserted;
    fixture_.transaction([&](TransactionContext& tx) {
      for (const auto& [table, top] : before) {
        for (const Json& row : tx.getAllAsync("SELECT rowid AS \"__rowid\", * FROM \"" + table +
                                                  "\" WHERE rowid > ? ORDER BY rowid",
                                              {top}))
          inserted.emplace_back(table, row);
      }
    });
    ++completed_;
    return inserted;
  }

  std::filesystem::path file() const { return fixture_.file(); }

 private:
  DomainFixture fixture_;
  PosContext cashier_;
  std::vector<std::string> products_;
  int64_t registerId_ = 0;
  int64_t sessionId_ = 0;
  int64_t completed_ = 0;
  std::shared_ptr<MemoryStorage> storage_ = std::make_shared<MemoryStorage>();
  PaymentDocumentSettlement settlement_{fixture_.services};
  InventoryDocumentStock stock_{fixture_.services};
  PosSaleEnvironment environment_;
  PosReturnEnvironment returnEnvironment_{{&stock_, &settlement_}, storage_, {}, {}};
};

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() { return statement_; }
  int64_t step() {
    if (sqlite3_step(statement_) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return sqlite3_last_insert_rowid(db_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Which table an integer column points into: its foreign key, or the polymorphic references a
// sale writes (journal sources, payment references, allocation targets).
std::string pointsInto(sqlite3* db, const std::string& table, const std::string& column,
                       const Json& row, const Json& captured) {
  if (column == "reference_id" || column == "target_id")
    return "invoices";
  if (column == "source_id" && table == "journal_entries")
    return row.value("source_kind", "") == "payment" ? "payments" : "invoices";
  Statement keys(db, "SELECT \"table\", \"from\" FROM pragma_foreign_key_list('" + table + "')");
  while (sqlite3_step(keys.get()) == SQLITE_ROW) {
    if (column == reinterpret_cast<const char*>(sqlite3_column_text(keys.get(), 1)))
      return reinterpret_cast<const char*>(sqlite3_column_text(keys.get(), 0));
  }
  // An id column without a declared key: "receipt_id" into "pos_receipts" or "receipts".
  if (column.size() > 3 && column.ends_with("_id")) {
    const std::string stem = column.substr(0, column.size() - 3) + "s";
    for (const Json& candidate : captured) {
      if (candidate == "pos_" + stem || candidate == stem)
        return candidate;
    }
  }
  return "";
}

// Replays the captured rows once per sale, one transaction each, with new row ids (references
// between the captured rows follow them) and the texts that must be unique made unique.
std::vector<double> plainSales(const std::filesystem::path& file,
                               const std::vector<std::pair<std::string, Json>>& rows, int count) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL",
               nullptr, nullptr, nullptr);
  struct Insert {
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> targets;  // the table each column points into, or ""
    Json row;
    std::unique_ptr<Statement> statement;
  };
  std::vector<Insert> inserts;
  Json captured = Json::array();
  for (const auto& entry : rows)
    captured.push_back(entry.first);
  for (const auto& [table, row] : rows) {
    Insert insert{table, {}, {}, row, nullptr};
    std::string names = "rowid", marks = "?";
    for (const auto& [column, value] : row.items()) {
      if (column == "__rowid" || column == "payment_number" ||
          (column == "id" && value == row["__rowid"]))
        continue;
      insert.columns.push_back(column);
      insert.targets.push_back(pointsInto(db, table, column, row, captured));
      names += ", \"" + column + "\"";
      marks += ", ?";
    }
    insert.statement = std::make_unique<Statement>(
        db, "INSERT INTO \"" + table + "\" (" + names + ") VALUES (" + marks + ")");
    inserts.push_back(std::move(insert));
  }
  Statement begin(db, "BEGIN IMMEDIATE");
  Statement commit(db, "COMMIT");
  std::vector<double> latencies;
  for (int sale = 0; sale < count; ++sale) {
    const std::string suffix = "-plain-" + std::to_string(sale);
    const auto start = std::chrono::steady_clock::now();
    begin.step();
    // Every copied row moves up by the same offset, and so do references between them.
    const int64_t offset = (sale + 1) * 100000000LL;
    std::map<std::string, std::set<int64_t>> copied;
    for (const Insert& insert : inserts)
      copied[insert.table].insert(insert.row["__rowid"].get<int64_t>());
    sqlite3_exec(db, "PRAGMA defer_foreign_keys = ON", nullptr, nullptr, nullptr);
    for (Insert& insert : inserts) {
      sqlite3_stmt* statement = insert.statement->get();
      sqlite3_bind_int64(statement, 1, insert.row["__rowid"].get<int64_t>() + offset);
      for (size_t index = 0; index < insert.columns.size(); ++index) {
        const Json& value = insert.row[insert.columns[index]];
        const int slot = static_cast<int>(index) + 2;
        const std::string& column = insert.columns[index];
        if (value.is_null()) {
          sqlite3_bind_null(statement, slot);
        } else if (value.is_number_integer()) {
          int64_t number = value.get<int64_t>();
          const auto table = copied.find(insert.targets[index]);
          if (table != copied.end() && table->second.count(number))
            number += offset;
          // Our checkout unselects the previous cart first (an update, not replayed).
          if (insert.table == "pos_cart_workspaces" && column == "selected")
            number = 0;
          if (column == "payment_sequence" || column == "sequence" || column == "entry_sequence")
            number += (sale + 1) * 1000000;
          sqlite3_bind_int64(statement, slot, number);
        } else if (value.is_number()) {
          sqlite3_bind_double(statement, slot, value.get<double>());
        } else {
          std::string text = value.is_string() ? value.get<std::string>() : value.dump();
          if (column == "sync_id" || column == "checkout_key" || column == "reference" ||
              column == "invoice_number" || column == "source_id" || column == "dedupe_key" ||
              column == "cart_id")
            text += suffix;
          sqlite3_bind_text(statement, slot, text.c_str(), -1, SQLITE_TRANSIENT);
        }
      }
      insert.statement->step();
    }
    if (sale == 0) {
      // The replay must be a faithful one: no reference left dangling.
      Statement check(db, "PRAGMA foreign_key_check");
      if (sqlite3_step(check.get()) == SQLITE_ROW)
        throw std::runtime_error(
            std::string("the plain replay breaks a reference from ") +
            reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)) + " to " +
            reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 2)));
    }
    commit.step();
    latencies.push_back(millisSince(start));
  }
  sqlite3_close_v2(db);  // closes once the statements above are finalised
  return latencies;
}

// A consistent copy of the workspace file (read through SQLite, so committed WAL pages count).
void copyDatabase(const std::filesystem::path& from, const std::filesystem::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  sqlite3_open(from.c_str(), &source);
  sqlite3_open(to.c_str(), &target);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr || sqlite3_backup_step(backup, -1) != SQLITE_DONE)
    throw std::runtime_error("copying the workspace failed");
  sqlite3_backup_finish(backup);
  sqlite3_close(target);
  sqlite3_close(source);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t largest = argc > 2 ? std::stoll(argv[2]) : 100000;
  // One workspace for the checkout and return benchmarks, filled once through real checkouts.
  std::unique_ptr<Till> shared;
  if (kestrova::bench::selected(argc, argv, "pos_checkout") ||
      kestrova::bench::selected(argc, argv, "pos_return"))
    shared = std::make_unique<Till>();
  if (kestrova::bench::selected(argc, argv, "pos_checkout")) {
    Till& till = *shared;
    for (const int64_t level : {int64_t{1000}, int64_t{10000}, int64_t{100000}}) {
      if (level > largest)
        break;
      const auto fillStart = std::chrono::steady_clock::now();
      till.fillTo(level);
      std::fprintf(stderr, "filled to %lld sales in %.1f s\n", static_cast<long long>(level),
                   millisSince(fillStart) / 1000);
      const std::vector<double> ours = till.measure(kMeasured);
      const auto rows = till.captureOneSale();
      const std::filesystem::path plainFile = till.file().parent_path() / "plain.db";
      std::filesystem::remove(plainFile);
      copyDatabase(till.file(), plainFile);
      const std::vector<double> plain = plainSales(plainFile, rows, kMeasured);
      std::filesystem::remove(plainFile);
      const std::string name = "pos_checkout_" + std::to_string(level);
      std::printf("%s p50=%.3fms p99=%.3fms plain_p50=%.3fms plain_p99=%.3fms rows=%zu\n",
                  name.c_str(), percentile(ours, 0.5), percentile(ours, 0.99),
                  percentile(plain, 0.5), percentile(plain, 0.99), rows.size());
      kestrova::bench::printComparison(name + "_p50", percentile(ours, 0.5) / 1000,
                                       percentile(plain, 0.5) / 1000);
      std::fflush(stdout);
    }
  }
  if (kestrova::bench::selected(argc, argv, "pos_return")) {
    Till& till = *shared;
    if (till.completed() < largest) {
      const auto fillStart = std::chrono::steady_clock::now();
      till.fillTo(largest);
      std::fprintf(stderr, "filled to %lld sales in %.1f s\n", static_cast<long long>(largest),
                   millisSince(fillStart) / 1000);
    }
    const std::vector<double> returns = till.measureReturns(kMeasuredReturns);
    std::printf(
        "pos_return_%lld p50=%.3fms p99=%.3fms (sale of %d lines, %d earlier returns, %d "
        "returns)\n",
        static_cast<long long>(largest), percentile(returns, 0.5), percentile(returns, 0.99),
        kReturnSaleLines, kEarlierReturns, kMeasuredReturns);
    std::fflush(stdout);
  }
  if (kestrova::bench::selected(argc, argv, "pos_session_close")) {
    Till till;
    till.fillTo(1000);
    std::printf("pos_session_close_1000 %.3fms\n", till.closeSession());
  }
  return 0;
}
