// The full database stack (page runtime → bridge → host → SQLite) side by side with the same
// statements through SQLite's C API on a file opened the way the host opens it (WAL, foreign keys,
// a 5 s busy time-out). Also prints where the time of one transaction goes, per host command.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/side_by_side.h"
#include "testing/app_host_fixture.h"

namespace {

using namespace kestrova;

constexpr int kTransactions = 1'000;
constexpr int kStatements = 100'000;
// Also the recursion depth of nestedSavepoints, so raising it uses more stack.
constexpr int kSavepoints = 1'000;
constexpr const char* kInsert = "INSERT INTO items (name, batch) VALUES (?, ?)";

// Times every host command that passes through it.
class TimingBridge final : public app::HostBridge {
 public:
  explicit TimingBridge(app::HostBridgePtr inner) : inner_(std::move(inner)) {}
  // The call is counted after the inner bridge returns, so a command that throws leaves no trace
  // in the totals.
  Json invoke(const std::string& command, const Json& args) override {
    const auto start = std::chrono::steady_clock::now();
    Json result = inner_->invoke(command, args);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Taken after the clock has stopped: waiting for the lock is not charged to the command, and
    // the inner call runs without it.
    std::lock_guard lock(mutex_);
    // The first use of a command creates its entry with a count and a total of zero.
    auto& [count, total] = totals_[command];
    ++count;
    total += seconds;
    return result;
  }
  // Called before a measured section to drop the commands that start-up sent.
  void reset() {
    std::lock_guard lock(mutex_);
    totals_.clear();
  }
  // With 3,000 calls taking 0.06 s over 1,000 transactions, a line shows 3.0 calls/tx, 20.0
  // us/call and 60.0 us/tx. transactions must not be zero; an entry's count cannot be, since
  // invoke creates and increments it under one lock.
  void print(int transactions) {
    std::lock_guard lock(mutex_);
    for (const auto& [command, entry] : totals_) {
      std::printf("  %-32s calls/tx=%.1f  us/call=%.1f  us/tx=%.1f\n", command.c_str(),
                  double(entry.first) / transactions, 1e6 * entry.second / entry.first,
                  1e6 * entry.second / transactions);
    }
  }

 private:
  app::HostBridgePtr inner_;
  std::mutex mutex_;
  std::map<std::string, std::pair<long, double>> totals_;
};

// Owns the baseline connection. Statements from prepare belong to the caller and must be finalized
// first, because sqlite3_close refuses to close a connection that still has any.
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))
      throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
    // Takes the table definition from the fixture, so kInsert fits this file as well.
    exec(testing::AppHostFixture::kItemsTable);
  }
  ~Raw() { sqlite3_close(db); }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  void insert(sqlite3_stmt* statement, const std::string& name, int batch) {
    sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 2, batch);
    if (sqlite3_step(statement) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(db));
    // Makes the statement ready for the next row; without it the next binds would be refused.
    sqlite3_reset(statement);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
  }
};

// Each level opens a savepoint, inserts one row and recurses inside the callback. At the deepest
// point all 1,000 are open, and they end innermost first as the calls return. The recursion passes
// inner, not tx, so each new savepoint nests in the last.
void nestedSavepoints(app::TransactionContext& tx, int depth) {
  if (depth == kSavepoints)
    return;
  tx.withSavepoint([&](app::TransactionContext& inner) {
    inner.runAsync(kInsert, {Json("sp-" + std::to_string(depth)), Json(depth)});
    nestedSavepoints(inner, depth + 1);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it is destroyed last, after the objects that have files open in the
  // folder.
  testing::TempDir folder;
  testing::AppHostFixture fixture(folder.path());
  // Shared between the runtime's options and main, which needs it later to reset and print the
  // totals.
  auto timing =
      std::make_shared<TimingBridge>(std::make_shared<app::InProcessBridge>(fixture.host()));
  app::AppRuntimeOptions options;
  options.bridge = timing;
  options.sessionStorage = fixture.session();
  options.databaseHooks = fixture.hooks();
  app::AppRuntime page(std::move(options));
  auto& database = page.database();
  // Called ahead of the measured sections, so that work done on first use is not charged to them.
  database.getDatabase();
  Raw raw(folder.path() / "baseline.db");

  if (bench::selected(argc, argv, "platform_one_row_transactions")) {
    // Leaves just this section's commands in the totals. The raw baseline does not pass through
    // the bridge, so it adds nothing to them.
    timing->reset();
    const double ours = bench::timeSeconds([&] {
      for (int i = 0; i < kTransactions; ++i) {
        database.withDatabaseTransaction([&](app::TransactionContext& tx) {
          tx.runAsync(kInsert, {Json("tx-" + std::to_string(i)), Json(i)});
        });
      }
    });
    // Prepared once outside the timing; the baseline measures binding, stepping and committing.
    sqlite3_stmt* insert = raw.prepare(kInsert);
    const double baseline = bench::timeSeconds([&] {
      for (int i = 0; i < kTransactions; ++i) {
        raw.exec("BEGIN IMMEDIATE");
        raw.insert(insert, "tx-" + std::to_string(i), i);
        raw.exec("COMMIT");
      }
    });
    sqlite3_finalize(insert);
    bench::printComparison("platform_one_row_transactions", ours, baseline);
    // Seconds become microseconds per transaction: 0.5 s over 1,000 transactions is 500.0us.
    std::printf("  per transaction: ours=%.1fus baseline=%.1fus; host commands:\n",
                1e6 * ours / kTransactions, 1e6 * baseline / kTransactions);
    timing->print(kTransactions);
  }

  if (bench::selected(argc, argv, "platform_statements_in_one_transaction")) {
    // A single commit is spread over 100,000 inserts, so the result reflects the cost of a
    // statement more than that of a transaction.
    const double ours = bench::timeSeconds([&] {
      database.withDatabaseTransaction([&](app::TransactionContext& tx) {
        for (int i = 0; i < kStatements; ++i)
          tx.runAsync(kInsert, {Json("st-" + std::to_string(i)), Json(i)});
      });
    });
    sqlite3_stmt* insert = raw.prepare(kInsert);
    const double baseline = bench::timeSeconds([&] {
      raw.exec("BEGIN IMMEDIATE");
      for (int i = 0; i < kStatements; ++i)
        raw.insert(insert, "st-" + std::to_string(i), i);
      raw.exec("COMMIT");
    });
    sqlite3_finalize(insert);
    bench::printComparison("platform_statements_in_one_transaction", ours, baseline);
  }

  if (bench::selected(argc, argv, "platform_nested_savepoints")) {
    const double ours = bench::timeSeconds([&] {
      database.withDatabaseTransaction(
          [&](app::TransactionContext& tx) { nestedSavepoints(tx, 0); });
    });
    sqlite3_stmt* insert = raw.prepare(kInsert);
    const double baseline = bench::timeSeconds([&] {
      raw.exec("BEGIN IMMEDIATE");
      for (int depth = 0; depth < kSavepoints; ++depth) {
        raw.exec(("SAVEPOINT scoped_" + std::to_string(depth)).c_str());
        raw.insert(insert, "sp-" + std::to_string(depth), depth);
      }
      // Innermost first, as the nested callbacks do. Releasing scoped_0 first would also release
      // the savepoints inside it, and the later releases would fail for want of their names.
      for (int depth = kSavepoints - 1; depth >= 0; --depth)
        raw.exec(("RELEASE SAVEPOINT scoped_" + std::to_string(depth)).c_str());
      raw.exec("COMMIT");
    });
    sqlite3_finalize(insert);
    bench::printComparison("platform_nested_savepoints", ours, baseline);
  }
  return 0;
}
