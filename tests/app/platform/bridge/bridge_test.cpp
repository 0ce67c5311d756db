/*
 * Tests the path from page code to the host: how arguments are shaped for a command, how a missing
 * bridge is recognised, and what comes back from a real headless host. The fixture's in-process
 * bridge carries calls straight to that host, and a fault-injecting bridge can be wrapped around
 * it to fail calls on either side of the host.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/platform/bridge/calling_convention.h"
#include "shell/in_process_bridge.h"
#include "host/app/host.h"
#include "testing/fault_injecting_bridge.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

using testing::FaultInjectingBridge;

// The member order matters: the host works under the folder and the bridge is built on the host,
// so they are created in this order and destroyed in reverse.
struct HostFixture : ::testing::Test {
  kestrova::testing::TempDir folder;
  host::Host host{host::HostEnvironment::headlessUnder(folder.path())};
  HostBridgePtr bridge = std::make_shared<InProcessBridge>(host);
};

TEST(CallingConvention, ShapesArgumentsPerCommand) {
  const Json record{{"databaseName", "a.db"}};
  // Three shapes exist: the record wrapped under "request", an empty object that drops the record,
  // and the record passed through unchanged.
  EXPECT_EQ(commandArguments("desktop_sqlite_open", record), (Json{{"request", record}}));
  EXPECT_EQ(commandArguments("desktop_update_status", record), Json::object());
  EXPECT_EQ(commandArguments("printing_network_discover", record), Json::object());
  const Json pageSize{{"width", 210}, {"height", 297}};
  EXPECT_EQ(commandArguments("desktop_print_document", pageSize), pageSize);
}

TEST(CallingConvention, HostDetectionFollowsTheBridge) {
  // An empty bridge pointer is how page code sees that there is no desktop host.
  HostBridgePtr none;
  EXPECT_TRUE(isDesktopHostUnavailable(none));
  EXPECT_STREQ(presentationMode(none), "mobile");
  EXPECT_NO_THROW(showDesktopMainWindow(none));  // does nothing without a host
}

TEST_F(HostFixture, InProcessBridgeReturnsValuesAndCarriesRejectionTexts) {
  EXPECT_TRUE(isDesktopHostRuntime(bridge));
  const Json status = invokeHostCommand(*bridge, "desktop_update_status");
  EXPECT_EQ(status["phase"], "idle");
  try {
    invokeHostCommand(*bridge, "desktop_nope", Json::object());
    FAIL() << "expected a rejection";
  } catch (const HostRejection& rejection) {
    EXPECT_STREQ(rejection.what(), "Command desktop_nope not found");
  }
  EXPECT_NO_THROW(showDesktopMainWindow(bridge));
}

TEST_F(HostFixture, FaultInjectingBridgeFailsLogsAndRevokes) {
  auto faulty = std::make_shared<FaultInjectingBridge>(bridge, nullptr, "A");
  faulty->failNext(FaultInjectingBridge::Phase::BeforeHost,
                   FaultInjectingBridge::command("desktop_show_main_window"));
  // This rule fires after the host has done its work, so the caller sees a failure although the
  // command ran.
  faulty->failNext(FaultInjectingBridge::Phase::AfterHost,
                   FaultInjectingBridge::command("desktop_update_status"));

  EXPECT_THROW(showDesktopMainWindow(faulty), testing::BridgeFault);
  EXPECT_FALSE(host.startupState().lock()->shown);  // the host never saw it
  EXPECT_THROW(invokeHostCommand(*faulty, "desktop_update_status"), testing::BridgeFault);
  EXPECT_NO_THROW(showDesktopMainWindow(faulty));  // the rule was used up
  EXPECT_TRUE(host.startupState().lock()->shown);

  // Revoking is not a one-time rule like those above: it needs no matching command.
  faulty->revoke();
  EXPECT_THROW(invokeHostCommand(*faulty, "desktop_update_status"), testing::BridgeFault);

  const auto calls = faulty->log()->calls();
  // Failed calls are logged too: the refused show, the lost status answer, the show that worked
  // and the revoked call make four.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].outcome, "failed before host");
  EXPECT_EQ(calls[1].outcome, "answer lost");
  EXPECT_EQ(calls[2].outcome, "ok");
  EXPECT_EQ(calls[3].outcome, "revoked");
  EXPECT_EQ(calls[3].page, "A");
}

}  // namespace
}  // namespace kestrova::app
