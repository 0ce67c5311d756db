// The fixture of the console tests that work as the screens do: a workspace "Shop" made and
// activated in a temporary data folder through the front end's console on the real host (the
// service `kestrova serve` and the desktop window run), and the calls those tests make on it.
// A subclass that needs more of the environment (a print helper, a network namespace) prepares
// it in its own SetUp and then calls ShopConsoleTest::SetUp.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/app_paths.h"
#include "base/json.h"
#include "cli/front_end_service.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {

// The seeded cash account of a new workspace.
inline constexpr const char* kShopCash = "seed-money-account-cash-usd";

class ShopConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    ok("workspaces.create", {{"label", "Shop"}, {"makeActive", true}});
    ok("workspaces.activate", Json::object());
  }

  // One console call as the screens make it; a subclass may run it elsewhere (another thread).
  virtual Json call(const std::string& op, const Json& args = Json::object()) {
    return service_->call(op, args);
  }
  // The answer's "ok"; a test failure when the console refused.
  Json ok(const std::string& op, const Json& args = Json::object()) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }
  // The code of the console's refusal; a test failure when it answered.
  std::string refusal(const std::string& op, const Json& args = Json::object()) {
    const Json answer = call(op, args);
    EXPECT_TRUE(answer.contains("error")) << op << ": " << answer.dump();
    return answer.value("error", Json::object()).value("code", "");
  }
  // A product of the piece unit with its barcode and price, and quantity on hand at unitCost
  // from 2026-01-01.
  Json stockedProduct(const std::string& name, const std::string& barcode, const std::string& price,
                      double quantity, const std::string& unitCost = "1.00") {
    const Json created = ok("products.create", {{"name", name},
                                                {"barcode", barcode},
                                                {"defaultSellingPrice", price},
                                                {"sellingUnitId", 1}});
    ok("products.add-opening-stock", {{"id", created["id"]},
                                      {"quantity", quantity},
                                      {"unitCost", unitCost},
                                      {"effectiveOn", "2026-01-01"}});
    return created;
  }
  // The till's cart line of the product found by its barcode, at its selling price.
  Json scanned(const std::string& lineId, const std::string& barcode, double quantity) {
    const Json found = ok("products.by-barcode", {{"barcode", barcode}});
    return {{"lineId", lineId},
            {"productSyncId", found["syncId"]},
            {"unitSyncId", "seed-unit-piece"},
            {"quantity", quantity},
            {"unitPriceMinor", found["defaultSellingPriceMinor"]},
            {"discountMinor", 0}};
  }
  // "Front till" at the main location, selling in USD from the seeded cash account and the other
  // accounts given, bound to this device, with a session opened on the opening cash counted in
  // the cash drawer: the session.
  Json openFrontTill(const std::vector<Json>& otherAccountIds = {},
                     const std::string& openingCash = "100.00") {
    Json accounts = Json::array({{{"moneyAccountId", 1}}});
    for (const Json& id : otherAccountIds)
      accounts.push_back({{"moneyAccountId", id}});
    const Json till = ok("pos-registers.create", {{"name", "Front till"},
                                                  {"locationId", 1},
                                                  {"defaultCurrency", "USD"},
                                                  {"cashAccounts", accounts}});
    ok("pos-registers.bind", {{"id", till["id"]}});
    return ok("pos-sessions.open", {{"registerId", till["id"]},
                                    {"openingCash", Json::array({{{"moneyAccountSyncId", kShopCash},
                                                                  {"currency", "USD"},
                                                                  {"amount", openingCash}}})}});
  }
  // The active workspace's database file.
  std::filesystem::path workspaceFile() {
    const Json workspaces = ok("workspaces.list");
    for (const Json& profile : workspaces["profiles"])
      if (profile["active"].get<bool>())
        return AppPaths::fromEnvironment().roamingData / profile["databaseName"].get<std::string>();
    return {};
  }

  kestrova::testing::TempDir root_;
  kestrova::testing::ScopedXdgHome xdg_{root_.path()};
  std::unique_ptr<FrontEndService> service_;
};

}  // namespace kestrova::cli
