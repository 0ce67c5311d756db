// The cost of a stock save as history grows: one more manual issue appended to a product with
// 1,000, 10,000 and 100,000 movements (the incremental path), one purchase backdated to the middle
// of that history (a full replay of the product), and the full rebuild of many products with
// 1,000 movements each. Each save runs through adjustStock in its own transaction on a SQLite file;
// times are the mean of several saves and are printed as a ratio to the 1,000-movement case.
// History is seeded with plain movements and one rebuild. The periodic method is in force, so
// the seeding writes no inventory journals (the appended save's journal work is a few sources at
// most either way). Usage: bench_inventory [products for the rebuild, default 1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/inventory/stock_adjustments.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/schema/migrations.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova::app;

class AllowAll final : public PermissionCheck {
 public:
  bool allows(std::string_view, std::string_view) const override { return true; }
};

class NoAudit final : public MutationAudit {
 public:
  void record(TransactionContext&, const MutationAuditRecord&) override {}
};

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string dateOf(int index, int count) {
  // Spread over three years from 2023-01-01, in order.
  const int day = static_cast<int>(static_cast<int64_t>(index) * 1000 / count);
  std::tm tm{};
  tm.tm_year = 123;
  tm.tm_mday = 1 + day;
  std::mktime(&tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Movements of a product: a purchase of 2 for every two sales of 1 (so that, as in a shop, the
// stock on hand and its open layers stay small), then one rebuild.
void seedHistory(TransactionContext& tx, int64_t product, int64_t location, int count) {
  for (int i = 0; i < count; ++i) {
    NewMovement m;
    m.syncId = "bench-" + std::to_string(product) + "-" + std::to_string(i);
    m.productId = product;
    m.locationId = location;
    const bool purchase = i % 3 == 0;
    m.quantity = purchase ? 2 : -1;
    m.eventKind = "manual";
    m.sourceKind = "manual";
    m.sourceEvent = "manual";
    if (purchase)
      m.baseTotalCostMinor = 2 * (10000 + i % 7 * 1111);
    m.baseCurrency = "USD";
    m.effectiveOn = dateOf(i, count);
    insertMovement(tx, m);
  }
}

struct Workspace {
  kestrova::testing::TempDir temp;
  std::unique_ptr<DirectDatabase> database;
  AllowAll permissions;
  NoAudit audit;
  DomainServices services;
  int64_t location = 0;

  Workspace() {
    database = std::make_unique<DirectDatabase>(temp.path() / "bench.db");
    RunMigrationsOptions options;
    options.seedMoneyAccount = false;  // an empty chart, provisioned below
    runMigrations(database->connection(), options);
    services.permissions = &permissions;
    services.audit = &audit;
    database->transaction([&](TransactionContext& tx) {
      provisionWorkspaceChart(tx, defaultChartTemplate());
      location = tx.getFirstAsync("SELECT id FROM locations ORDER BY is_main DESC, id LIMIT 1")
                     ->at("id")
                     .get<int64_t>();
    });
  }

  int64_t product(const std::string& name) {
    int64_t id = 0;
    database->transaction([&](TransactionContext& tx) {
      id = tx.runAsync("INSERT INTO products (sync_id, name) VALUES (?, ?)", {"p-" + name, name})
               .lastInsertRowId;
    });
    return id;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int products = argc > 1 ? std::atoi(argv[1]) : 1000;
  constexpr int kSaves = 20;
  double appendBase = 0;
  double backdatedBase = 0;
  std::printf("%-12s %14s %8s %16s %8s\n", "movements", "append (ms)", "ratio", "backdated (ms)",
              "ratio");
  for (const int count : {1000, 10000, 100000}) {
    Workspace workspace;
    const int64_t product = workspace.product("p" + std::to_string(count));
    workspace.database->transaction([&](TransactionContext& tx) {
      seedHistory(tx, product, workspace.location, count);
      rebuildProductValuation(tx, {product});
    });
    const double append = secondsOf([&] {
                            for (int i = 0; i < kSaves; ++i)
                              workspace.database->transaction([&](TransactionContext& tx) {
                                adjustStock(tx, workspace.services,
                                            {product, std::nullopt, -1, {}, {}, "2026-06-01"});
                              });
                          }) /
                          kSaves * 1000;
    const int backdatedSaves = count >= 100000 ? 3 : 5;
    const double backdated =
        secondsOf([&] {
          for (int i = 0; i < backdatedSaves; ++i)
            workspace.database->transaction([&](TransactionContext& tx) {
              adjustStock(tx, workspace.services,
                          {product, std::nullopt, 1, "1.00", {}, dateOf(count / 2, count)});
            });
        }) /
        backdatedSaves * 1000;
    if (appendBase == 0) {
      appendBase = append;
      backdatedBase = backdated;
    }
    std::printf("%-12d %14.3f %8.2f %16.3f %8.2f\n", count, append, append / appendBase, backdated,
                backdated / backdatedBase);
    std::fflush(stdout);
  }

  Workspace workspace;
  workspace.database->transaction([&](TransactionContext& tx) {
    for (int p = 0; p < products; ++p) {
      const int64_t id = tx.runAsync("INSERT INTO products (sync_id, name) VALUES (?, ?)",
                                     {"r-" + std::to_string(p), "r" + std::to_string(p)})
                             .lastInsertRowId;
      seedHistory(tx, id, workspace.location, 1000);
    }
  });
  const double rebuild = secondsOf([&] {
    workspace.database->transaction(
        [&](TransactionContext& tx) { rebuildAllInventoryValuation(tx); });
  });
  std::printf(
      "full rebuild of %d products x 1,000 movements: %.2f s (%.2f x one product's "
      "backdated save at 1,000 movements)\n",
      products, rebuild, rebuild * 1000 / backdatedBase);
  return 0;
}
