// The services of the ready workspace through the front-end service, on a real workspace in a
// temporary data folder: they start only for a set-up active workspace, a low-stock notice from
// the core reaches the page's notices (and the listener) once, and leaving the workspace stops
// them.
#include "cli/workspace_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

class WorkspaceServicesTest : public ::testing::Test {
 protected:
  WorkspaceServicesTest() : xdg_(dir_.path()) {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    service_->setNoticeListener([this] { ++told_; });
  }

  Json ok(const std::string& op, const Json& args = Json::object()) {
    const Json answer = service_->call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  std::string newActiveWorkspace(const std::string& label) {
    return ok("workspaces.create", {{"label", label}, {"makeActive", true}}).at("id");
  }
  // A tracked product with a low-stock alert at 5, stocked with 10. No console operation sets
  // the alert's threshold yet, so the rule is written straight into the workspace's file.
  int64_t stockedProduct() {
    const int64_t id = ok("products.create", {{"name", "Tea"}, {"trackInventory", true}}).at("id");
    addAlertRule(id, 5);
    ok("products.add-opening-stock", {{"id", id}, {"quantity", 10}, {"unitCost", "2"}});
    return id;
  }
  void addAlertRule(int64_t product, double threshold) {
    const Json workspaces = ok("workspaces.list");
    std::string file;
    for (const Json& profile : workspaces.at("profiles"))
      if (profile.at("active").get<bool>())
        file = profile.at("databaseName");
    sqlite3* db = nullptr;
    const auto path = AppPaths::fromEnvironment().roamingData / file;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    const std::string sql =
        "INSERT INTO reordering_rules (sync_id, product_id, threshold_quantity) VALUES ('rr-" +
        std::to_string(product) + "', " + std::to_string(product) + ", " +
        std::to_string(threshold) + ")";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  void sell(int64_t product, int quantity) {
    ok("products.adjust-stock", {{"id", product}, {"quantity", -quantity}});
  }
  void restock(int64_t product, int quantity) {
    ok("products.adjust-stock", {{"id", product}, {"quantity", quantity}, {"unitCost", "2"}});
  }

  testing::TempDir dir_;
  testing::ScopedXdgHome xdg_;
  std::unique_ptr<FrontEndService> service_;
  std::atomic<int> told_{0};
};

TEST_F(WorkspaceServicesTest, StartOnlyForASetUpActiveWorkspace) {
  newActiveWorkspace("Draft shop");
  const Json refused = service_->call("app.workspace-ready", Json::object());
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["message"], "The active workspace is not set up yet.");

  const std::string id = ok("workspaces.activate").at("id");
  const Json started = ok("app.workspace-ready");
  EXPECT_EQ(started, (Json{{"workspaceId", id},
                           {"services", {{"stockAlerts", "running"}, {"sync", "notAvailable"}}}}));
  // A second report of the same workspace leaves them running.
  EXPECT_EQ(ok("app.workspace-ready"), started);
}

TEST_F(WorkspaceServicesTest, LowStockNoticeReachesThePageOnce) {
  const std::string shop = newActiveWorkspace("Corner shop");
  ok("workspaces.activate");
  ok("app.workspace-ready");
  const int64_t tea = stockedProduct();
  sell(tea, 3);  // 7 left: above the reorder point, no notice
  EXPECT_EQ(ok("app.notices"), Json::array());
  EXPECT_EQ(told_, 0);

  sell(tea, 3);  // 4 left
  EXPECT_EQ(told_, 1);
  EXPECT_EQ(ok("app.notices"),
            (Json::array({{{"kind", "lowStock"}, {"workspaceId", shop}, {"productIds", {tea}}}})));
  EXPECT_EQ(ok("app.notices"), Json::array());
}

TEST_F(WorkspaceServicesTest, LeavingTheWorkspaceStopsItsServices) {
  const std::string shop = newActiveWorkspace("Corner shop");
  ok("workspaces.activate");
  ok("app.workspace-ready");
  const int64_t tea = stockedProduct();

  newActiveWorkspace("Second shop");
  ok("workspaces.switch", {{"id", shop}});
  sell(tea, 6);  // the alert becomes active, but no services run for the shop now
  EXPECT_EQ(told_, 0);
  EXPECT_EQ(ok("app.notices"), Json::array());

  // Reported ready again, the shop hears of the next alert.
  ok("app.workspace-ready");
  restock(tea, 10);
  sell(tea, 10);
  EXPECT_EQ(told_, 1);
  EXPECT_EQ(ok("app.notices").size(), 1u);
}

}  // namespace
}  // namespace kestrova::cli
