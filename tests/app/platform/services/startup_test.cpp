/*
 * Drives the startup controller through callbacks that the tests supply: initialise, load data for
 * a scope, reveal the window, recover and report errors. A start ends in the Ready or Failed
 * phase, and view() shows the phase with its data or error. The tests cover a scope that changes
 * during a load, a retry after a failed load, and a start without a host.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/platform/services/startup_controller.h"
#include "testing/scripted_bridge.h"

namespace kestrova::app {
namespace {

using Phase = StartupController::Phase;

TEST(StartupController, LoadsForTheScopeRevealsAndIgnoresAnswersForAnOldScope) {
  std::promise<void> loadStarted;
  std::promise<void> finishLoad;
  int reveals = 0;
  StartupController::Callbacks callbacks;
  callbacks.initialize = [] { return true; };
  // Only the scope "slow" blocks, so the test decides when its answer arrives; other scopes answer
  // at once.
  callbacks.load = [&](const std::string& scope) -> Json {
    if (scope == "slow") {
      loadStarted.set_value();
      finishLoad.get_future().wait();
      return "slow data";
    }
    return "data of " + scope;
  };
  callbacks.reveal = [&] { ++reveals; };
  StartupController controller(callbacks);

  auto slow = std::async(std::launch::async, [&] { controller.start("slow"); });
  // Without this wait the phase could be read before the other thread has begun to load.
  loadStarted.get_future().wait();
  EXPECT_EQ(controller.view().phase, Phase::Loading);
  // The new scope is loaded on this thread while the old load still waits, so its data is visible
  // on the next line.
  controller.setScope("fast");
  EXPECT_EQ(controller.view().data, "data of fast");
  finishLoad.set_value();
  slow.get();
  EXPECT_EQ(controller.view().phase, Phase::Ready);
  EXPECT_EQ(controller.view().data, "data of fast");  // the old scope's answer was ignored
  // Two loads ran, but the window is revealed once.
  EXPECT_EQ(reveals, 1);
}

TEST(StartupController, FailureShowsTheStartErrorAndRetryRecoversThroughClose) {
  int attempts = 0;
  int recoveries = 0;
  std::vector<std::string> reported;
  StartupController::Callbacks callbacks;
  callbacks.initialize = [] { return true; };
  callbacks.load = [&](const std::string&) -> Json {
    // Only the first attempt fails, so the retry can succeed.
    if (++attempts == 1)
      throw AppError("Database must be closed after an uncertain transaction outcome.");
    return "ok";
  };
  callbacks.recover = [&] { ++recoveries; };
  callbacks.reportError = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  };
  // Reveal fails on purpose: its error is reported but does not keep the controller from reaching
  // Ready.
  callbacks.reveal = [] { throw AppError("reveal failed"); };
  StartupController controller(callbacks);
  controller.start("account-1");
  EXPECT_EQ(controller.view().phase, Phase::Failed);
  // The view carries a general text; the actual cause goes to reportError.
  EXPECT_EQ(controller.view().message, "The application could not start.");
  controller.retry();
  EXPECT_EQ(recoveries, 1);
  EXPECT_EQ(controller.view().phase, Phase::Ready);
  // The order shows that reveal is tried after the failed load as well, and again after the retry.
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "Database must be closed after an uncertain transaction outcome.",
                          "reveal failed", "reveal failed"}));
}

TEST(StartupController, WithoutAHostInitialisationFailsWithTheHostUnavailableCode) {
  StartupController::Callbacks callbacks;
  callbacks.initialize = [] { return initializeApplication(nullptr, {}); };
  StartupController controller(callbacks);
  controller.start("a");
  const auto view = controller.view();
  ASSERT_EQ(view.phase, Phase::Failed);
  // The view stores the error as an exception pointer, so it is rethrown to read its code.
  // Rethrowing cannot return, which is why no failure line follows.
  try {
    std::rethrow_exception(view.error);
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "desktop.host_unavailable");
  }

  auto bridge = std::make_shared<kestrova::testing::ScriptedBridge>();
  bridge->on("desktop_show_main_window", [](const Json& args) {
    EXPECT_EQ(args, Json::object());
    return Json();
  });
  bool platformStarted = false;
  EXPECT_TRUE(initializeApplication(bridge, [&] { platformStarted = true; }));
  EXPECT_TRUE(platformStarted);
}

}  // namespace
}  // namespace kestrova::app
