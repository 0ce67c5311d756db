// The cost of period ends: posting a count of 5,000 lines (1,000 products at five locations), and
// the preview and approval of the close of a period of 10,000 movements over those products,
// under the periodic method, each on a SQLite file. Targets: count under 5 s, preview under 2 s,
// approve under 3 s. Usage: bench_inventory_close [products, default 1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/inventory/inventory_closes.h"
#include "app/domain/inventory/inventory_counts.h"
#include "app/domain/inventory/stock_movements.h"
#include "app/domain/inventory/stock_valuation.h"
#include "app/platform/database/direct_database.h"
#include "app/platform/schema/migrations.h"
#include "testing/temp_dir.h"

namespace {

using namespace kestrova::app;
using kestrova::Json;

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

}  // namespace

int main(int argc, char** argv) {
  const int products = argc > 1 ? std::atoi(argv[1]) : 1000;
  constexpr int kLocations = 5;
  kestrova::testing::TempDir temp;
  DirectDatabase database(temp.path() / "bench.db");
  RunMigrationsOptions options;
  options.seedMoneyAccount = false;
  runMigrations(database.connection(), options);
  AllowAll permissions;
  NoAudit audit;
  DomainServices services;
  services.permissions = &permissions;
  services.audit = &audit;

  // Opening stock of 10 at every product and location on the 1st, a manual issue of 1 on the
  // 15th: two movements per place, 10,000 in all for 1,000 products.
  database.transaction([&](TransactionContext& tx) {
    provisionWorkspaceChart(tx, defaultChartTemplate());
    tx.runAsync("UPDATE app_settings SET currency = 'USD' WHERE id = 1");
    std::vector<int64_t> locations;
    for (const Json& row : tx.getAllAsync("SELECT id FROM locations"))
      locations.push_back(row.at("id").get<int64_t>());
    for (int i = static_cast<int>(locations.size()); i < kLocations; ++i)
      locations.push_back(
          tx.runAsync(
                "INSERT INTO locations (sync_id, name, code) VALUES (?, ?, ?)",
                {"loc-" + std::to_string(i), "Store " + std::to_string(i), "S" + std::to_string(i)})
              .lastInsertRowId);
    std::set<int64_t> all;
    for (int p = 0; p < products; ++p) {
      const int64_t product =
          tx.runAsync("INSERT INTO products (sync_id, name) VALUES (?, ?)",
                      {"p-" + std::to_string(p), "Product " + std::to_string(p)})
              .lastInsertRowId;
      all.insert(product);
      for (int l = 0; l < kLocations; ++l) {
        NewMovement opening;
        opening.syncId = "open-" + std::to_string(p) + "-" + std::to_string(l);
        opening.productId = product;
        opening.locationId = locations[l];
        opening.quantity = 10;
        opening.eventKind = "opening_balance";
        opening.sourceKind = "product";
        opening.sourceEvent = "opening_balance";
        opening.sourceId = product;
        opening.unitCostMinor = 10000;
        opening.baseTotalCostMinor = 100000;
        opening.baseCurrency = "USD";
        opening.effectiveOn = "2024-01-01";
        insertMovement(tx, opening);
        NewMovement issue = opening;
        issue.syncId = "issue-" + std::to_string(p) + "-" + std::to_string(l);
        issue.quantity = -1;
        issue.eventKind = "manual";
        issue.sourceKind = "manual";
        issue.sourceEvent = "manual";
        issue.sourceId.reset();
        issue.unitCostMinor.reset();
        issue.baseTotalCostMinor.reset();
        issue.effectiveOn = "2024-01-15";
        const WrittenMovement written = insertMovement(tx, issue);
        tx.runAsync("UPDATE inventory_events SET source_id = id WHERE id = ?", {written.id});
      }
    }
    rebuildProductValuation(tx, all);
  });

  std::string count;
  const double counting = secondsOf([&] {
    database.transaction([&](TransactionContext& tx) {
      count =
          createInventoryCountDraft(tx, services, "2024-01-31").at("sync_id").get<std::string>();
      std::vector<CountLineInput> lines;
      for (const Json& row : readInventoryCountLineDefaults(tx, "2024-01-31")) {
        const double expected = row.at("expectedQty").get<double>();
        // Every tenth place is found one short.
        const bool short_ = lines.size() % 10 == 0;
        lines.push_back({row.at("productId").get<int64_t>(), row.at("locationId").get<int64_t>(),
                         short_ ? expected - 1 : expected, expected, std::nullopt});
      }
      saveInventoryCountDraftLines(tx, services, count, lines);
      postInventoryCount(tx, services, count);
    });
  });
  std::string close;
  database.transaction([&](TransactionContext& tx) {
    close = createInventoryCloseDraft(tx, services, "2024-01-01", "2024-01-31")
                .at("sync_id")
                .get<std::string>();
  });
  size_t blockers = 0;
  const double preview = secondsOf([&] {
    database.transaction([&](TransactionContext& tx) {
      blockers = previewInventoryClose(tx, "2024-01-01", "2024-01-31").blockers.size();
    });
  });
  database.transaction([&](TransactionContext& tx) {
    reviewInventoryClose(tx, services, "2024-01-01", "2024-01-31");
  });
  const double approve = secondsOf([&] {
    database.transaction(
        [&](TransactionContext& tx) { approveInventoryClose(tx, services, close, "bench"); });
  });
  std::printf("count of %d lines: %.3f s (target 5 s)\n", products * kLocations, counting);
  std::printf("close preview:     %.3f s (target 2 s), %zu blockers\n", preview, blockers);
  std::printf("close approve:     %.3f s (target 3 s)\n", approve);
  return blockers == 0 ? 0 : 1;
}
