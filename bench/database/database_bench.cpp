// The same database work through the host's command surface and directly through SQLite's C API,
// side by side: (a) 100,000 six-column inserts in one leased transaction, (b) a 10,000-row by
// 10-column query (the median of several rounds, and the first round), (c) 1,000 one-row
// transactions each with its own lease. The "_bodies_inline" lines repeat (a) and (c) with the
// command bodies on the calling thread, which separates the cost of handing each command to a
// worker from the cost of the commands themselves.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench/side_by_side.h"
#include "host/app/host.h"
#include "host/core/dispatcher.h"
#include "host/database/database_commands.h"
#include "testing/temp_dir.h"

namespace {

using kestrova::Json;
using kestrova::bench::printComparison;
using kestrova::bench::selected;
using kestrova::bench::timeSeconds;

constexpr int kInserts = 100'000;
constexpr int kQueryRows = 10'000;
constexpr int kTransactions = 1'000;

const char* const kCreate =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, sku TEXT, name TEXT, qty INTEGER, "
    "price_minor INTEGER, weight REAL, note TEXT)";
const char* const kInsert =
    "INSERT INTO items (sku, name, qty, price_minor, weight, note) VALUES (?, ?, ?, ?, ?, ?)";
const char* const kCreateWide =
    "CREATE TABLE wide (c0 INTEGER, c1 TEXT, c2 REAL, c3 INTEGER, c4 TEXT, c5 INTEGER, c6 TEXT, "
    "c7 REAL, c8 INTEGER, c9 TEXT)";
const char* const kFillWide =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
    "INSERT INTO wide SELECT i, 'text-' || i, i * 0.5, i * 7, 'name of item ' || i, i % 13, "
    "printf('%08d', i), i / 3.0, -i, 'note' FROM n";
const char* const kSelectWide = "SELECT * FROM wide";

std::string sku(int i) {
  return "SKU-" + std::to_string(i);
}

// Our side: a host over its own temporary data folder. With inlineBodies, the same database
// commands run on the calling thread instead of the worker pool (to show what the hand-over to
// a worker costs; the host itself always uses the pool).
class HostSide {
 public:
  explicit HostSide(bool inlineBodies = false) {
    if (inlineBodies) {
      dispatcher_ = std::make_unique<kestrova::host::Dispatcher>();
      auto commands = kestrova::host::databaseCommands(
          kestrova::host::HostEnvironment::headlessUnder(root_.path()).paths.roamingData,
          std::make_shared<kestrova::host::ScriptedFileDialogs>());
      for (auto& command : commands)
        command.execution = kestrova::host::Execution::Inline;
      dispatcher_->add(std::move(commands));
    } else {
      host_ = std::make_unique<kestrova::host::Host>(
          kestrova::host::HostEnvironment::headlessUnder(root_.path()));
    }
    call("desktop_sqlite_open", {{"databaseName", "bench.db"}});
  }

  Json call(const std::string& command, Json request) {
    request["databaseName"] = "bench.db";
    Json args{{"request", std::move(request)}};
    return host_ ? host_->invoke(command, args) : dispatcher_->dispatch(command, args);
  }

  Json lease(const std::string& requestId) {
    Json attempt = call("desktop_sqlite_prepare_lease", Json::object());
    attempt["requestId"] = requestId;
    return call("desktop_sqlite_acquire_lease", attempt);
  }

  void exec(const std::string& sql, const Json& lease = Json::object()) {
    Json request = lease;
    request["statement"] = sql;
    call("desktop_sqlite_exec", request);
  }

  void release(const Json& lease) { call("desktop_sqlite_release_lease", lease); }

  void insert(int i, const Json& lease) {
    Json request = lease;
    request["statement"] = kInsert;
    request["params"] = Json::array({sku(i), "Item number", i % 50, i * 125, i * 0.25, nullptr});
    call("desktop_sqlite_run", request);
  }

 private:
  kestrova::testing::TempDir root_;
  std::unique_ptr<kestrova::host::Host> host_;
  std::unique_ptr<kestrova::host::Dispatcher> dispatcher_;
};

// The baseline: one connection set up the same way (WAL, busy time-out), statements prepared once.
class DirectSide {
 public:
  DirectSide() {
    const std::string path = (root_.path() / "bench.db").string();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr))
      throw std::runtime_error("cannot open the baseline database");
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
  }
  ~DirectSide() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
  }

  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }

  void insert(int i) {
    if (insert_ == nullptr)
      sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr);
    const std::string code = sku(i);
    sqlite3_bind_text(insert_, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, "Item number", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 3, i % 50);
    sqlite3_bind_int64(insert_, 4, static_cast<int64_t>(i) * 125);
    sqlite3_bind_double(insert_, 5, i * 0.25);
    sqlite3_bind_null(insert_, 6);
    if (sqlite3_step(insert_) != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(insert_);
  }

  // Reads every row into values the caller could keep, as the command's rows are kept.
  using Value = std::variant<std::monostate, int64_t, double, std::string>;
  std::vector<std::vector<Value>> selectAll(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    std::vector<std::vector<Value>> rows;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<Value>& row = rows.emplace_back();
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, c)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(statement, c));
            break;
          case SQLITE_TEXT:
            row.emplace_back(
                std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                            static_cast<size_t>(sqlite3_column_bytes(statement, c))));
            break;
          default:
            row.emplace_back(std::monostate{});
        }
      }
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  kestrova::testing::TempDir root_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// transactions leased transactions of rowsEach inserts each (the baseline: the same
// transactions on its own connection).
void leasedWork(const std::string& name, bool inlineBodies, int transactions, int rowsEach) {
  HostSide ours(inlineBodies);
  ours.exec(kCreate);
  const double oursSeconds = timeSeconds([&] {
    for (int t = 0; t < transactions; ++t) {
      const Json lease = ours.lease("tx-" + std::to_string(t));
      ours.exec("BEGIN IMMEDIATE", lease);
      for (int i = 0; i < rowsEach; ++i)
        ours.insert(t * rowsEach + i, lease);
      ours.exec("COMMIT", lease);
      ours.release(lease);
    }
  });
  DirectSide direct;
  direct.exec(kCreate);
  const double baseline = timeSeconds([&] {
    for (int t = 0; t < transactions; ++t) {
      direct.exec("BEGIN IMMEDIATE");
      for (int i = 0; i < rowsEach; ++i)
        direct.insert(t * rowsEach + i);
      direct.exec("COMMIT");
    }
  });
  printComparison(name, oursSeconds, baseline);
}

// The median of rounds alternating between both sides: one read of 10,000 rows takes a few
// milliseconds, so a single round mostly measures whatever else the machine was doing.
void wideQuery() {
  constexpr int kRounds = 15;
  HostSide ours;
  ours.exec(kCreateWide);
  ours.exec(kFillWide);
  DirectSide direct;
  direct.exec(kCreateWide);
  direct.exec(kFillWide);
  std::vector<double> oursTimes;
  std::vector<double> directTimes;
  for (int round = 0; round < kRounds; ++round) {
    size_t oursRows = 0;
    size_t directRows = 0;
    oursTimes.push_back(timeSeconds([&] {
      oursRows = ours.call("desktop_sqlite_query", {{"statement", kSelectWide}}).size();
    }));
    directTimes.push_back(timeSeconds([&] { directRows = direct.selectAll(kSelectWide).size(); }));
    if (oursRows != kQueryRows || directRows != kQueryRows)
      throw std::runtime_error("the query benchmark read the wrong number of rows");
  }
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  printComparison("database_query_10k_rows_10_columns", median(oursTimes), median(directTimes));
  // The first round apart: it also pays for the memory the process takes for the rows the first
  // time, as a screen's first read does.
  printComparison("database_query_10k_rows_10_columns_first_round", oursTimes.front(),
                  directTimes.front());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    for (const auto& [name, inlineBodies] :
         {std::pair{"database_leased_inserts_100k", false},
          std::pair{"database_leased_inserts_100k_bodies_inline", true}}) {
      if (selected(argc, argv, name))
        leasedWork(name, inlineBodies, 1, kInserts);
    }
    if (selected(argc, argv, "database_query_10k_rows_10_columns"))
      wideQuery();
    for (const auto& [name, inlineBodies] :
         {std::pair{"database_leased_transactions_1k", false},
          std::pair{"database_leased_transactions_1k_bodies_inline", true}}) {
      if (selected(argc, argv, name))
        leasedWork(name, inlineBodies, kTransactions, 1);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_database: %s\n", error.what());
    return 1;
  }
  return 0;
}
