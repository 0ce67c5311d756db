// The crash sweep shared by the till's interruption tests: a shop prepared once in a temporary
// folder, copied for each round; in each round a child process works on the copy through the
// business console over the real host (behind a fault-injecting bridge) and is killed just after
// its Nth host command, for N = 1, 2, ... until the child gets through; after each kill a new page
// on the copy checks and recovers what the child left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/console/business_console.h"
#include "app/console/tables/tables.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "testing/app_host_fixture.h"

namespace kestrova::testing {

inline constexpr const char* kPosCrashTill = "seed-money-account-cash-usd";

// A page on the folder's host with the workspace schema, and a console on it as install-crash
// (cashier-1).
class PosCrashPage {
 public:
  explicit PosCrashPage(const std::filesystem::path& root);

  Json call(const std::string& op, const Json& args = Json::object());
  // The answer's "ok" (a test failure when it is an error).
  Json ok(const std::string& op, const Json& args = Json::object());
  // The first column of the first row.
  Json value(const std::string& sql);
  FaultInjectingBridge& bridge() { return *page_.bridge; }
  app::DatabaseRuntime& database() { return page_.database(); }

 private:
  AppHostFixture fixture_;
  AppPage page_;
  app::OperationRegistry registry_ = app::standardOperations();
  app::RecordingMutationAudit audit_;
  app::RecordingSyncQueue sync_;
  std::unique_ptr<app::BusinessConsole> console_;
};

// Tea (10 in stock at 1.00, sold at 2.50), a till on the main location with the cash account,
// bound here, and its session opened with 50.00: {tea, session}.
Json openPosCrashShop(PosCrashPage& shop);
// The session's cart saved with two teas: {cartId, revision, content}.
Json savePosCrashCart(PosCrashPage& shop, const Json& tea);

class PosCrashSweep : public ::testing::Test {
 protected:
  void SetUp() override;
  // A fresh copy of the prepared shop (shopRoot()).
  std::filesystem::path copyShop(const std::string& name);
  const std::filesystem::path& shopRoot() const { return shop_.path(); }

  // The sweep: for killAt = 1, 2, ... the child runs attempt on a fresh copy (its answer "ok"
  // means it got through) and is killed after its killAt-th host command; recover then runs on
  // that copy in this process. Ends when a child gets through. Returns the interrupted rounds.
  int sweepKills(const std::function<Json(PosCrashPage&)>& attempt,
                 const std::function<void(const std::filesystem::path& root,
                                          const std::string& round)>& recover);

 private:
  TempDir shop_;
  TempDir rounds_;
};

}  // namespace kestrova::testing
