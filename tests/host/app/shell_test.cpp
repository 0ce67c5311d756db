// Start-up state, reveal, window fitting and the embedded configuration.
#include <gtest/gtest.h>

#include <thread>

#include "host/app/app_config.h"
#include "host/core/command.h"
#include "host/core/headless_window_system.h"
#include "host/app/host.h"
#include "host/app/startup.h"
#include "host/app/window_fit.h"

namespace kestrova::host {
namespace {

// Checks start-up from the window size calculation up to a complete host, without a real display.
// The size calculation is tested as a table, then revealMainWindow runs against headless windows
// that log each call and can be told to fail the next one. The reveal fits, shows, closes the
// splash screen and focuses, and a lock-protected state lets only one caller do so. The last tests
// pin the embedded configuration and run the update status and reveal commands through Host.
TEST(WindowFit, Table) {
  struct Case {
    MonitorInfo area;
    PhysicalSize frame;
    WindowFit expected;
  };
  // The first row: 92 per cent of 1366 × 728, rounded down, is 1256 × 669, and half the remaining
  // room gives 55 and 29. The second only adds the area's origin. At scale 1.5 the limits grow
  // too, so 1766 wide is allowed and the minimum becomes 1440 × 960, its height then cut to the
  // window's 956. With the 16 × 39 frame, 1256 − 16 = 1240 and 669 − 39 = 630, while the position
  // stays the same.
  const std::vector<Case> cases = {
      {{0, 0, 1366, 728, 1.0}, {0, 0}, {{1256, 669}, {960, 640}, 55, 29}},
      {{100, 50, 1366, 728, 1.0}, {0, 0}, {{1256, 669}, {960, 640}, 155, 79}},
      {{0, 0, 1920, 1040, 1.5}, {0, 0}, {{1766, 956}, {1440, 956}, 77, 42}},
      // The 1600 × 1000 cap.
      {{0, 0, 3840, 2160, 1.0}, {0, 0}, {{1600, 1000}, {960, 640}, 1120, 580}},
      // The frame is taken off the 92 per cent and from the centring room.
      {{0, 0, 1366, 728, 1.0}, {16, 39}, {{1240, 630}, {960, 630}, 55, 29}},
      // A tiny work area: 1 × 1 and the minimum follows.
      {{0, 0, 20, 20, 1.0}, {0, 0}, {{1, 1}, {1, 1}, 9, 9}},
      {{0, 0, 0, 0, 2.0}, {10, 10}, {{1, 1}, {1, 1}, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitWindow(c.area, c.frame), c.expected)
        << c.area.width << "x" << c.area.height << " @" << c.area.scaleFactor;
  }
}

class RevealTest : public ::testing::Test {
 protected:
  // Must stay above main and splash, which are references obtained from it; members are
  // initialised in the order they are declared.
  HeadlessWindowSystem windows;
  RecordingDiagnostics diagnostics;
  DesktopStartupState state;
  HeadlessWindow& main = *windows.headless("main");
  HeadlessWindow& splash = *windows.headless("splashscreen");

  void reveal() { revealMainWindow(state, windows, diagnostics); }
};

TEST_F(RevealTest, FirstCallShowsClosesSplashAndFocuses) {
  main.setMonitors(MonitorInfo{0, 0, 1366, 728, 1.0}, std::nullopt);
  reveal();
  EXPECT_TRUE(main.visible());
  EXPECT_TRUE(splash.closed());
  // The order matters as much as the values: the window has its size and place before it becomes
  // visible, and focus comes last. The numbers are those of the table's first row.
  EXPECT_EQ(main.log(), (std::vector<std::string>{"minSize 960x640", "size 1256x669",
                                                  "position 55,29", "show", "focus"}));
  EXPECT_TRUE(state.lock()->shown);
  EXPECT_TRUE(diagnostics.lines().empty());
}

TEST_F(RevealTest, SecondCallTouchesNothing) {
  reveal();
  // auto makes a copy, so the comparison below is against the log as it was before the second
  // call.
  const auto before = main.log();
  reveal();
  EXPECT_EQ(main.log(), before);
}

TEST_F(RevealTest, SplashAlreadyClosedStillReveals) {
  windows.remove("splashscreen");
  reveal();
  EXPECT_TRUE(main.visible());
  // The window object is still there but can no longer be found by name, so nothing closes it and
  // the reveal goes on without it.
  EXPECT_FALSE(splash.closed());
}

TEST_F(RevealTest, FailingShowLeavesStateUnrevealedAndRetries) {
  // The failure applies to one call only, which is why the second reveal below succeeds without
  // any reset.
  main.failNext("show", "no display");
  try {
    reveal();
    FAIL() << "reveal should fail";
  } catch (const CommandError& error) {
    EXPECT_STREQ(error.what(), "Unable to show desktop main window: no display");
  }
  // The state is marked only after show has worked, so a later call may try again. Locking it here
  // also shows that the failed reveal did not poison the lock.
  EXPECT_FALSE(state.lock()->shown);
  // The splash screen closes after show, so a failed show leaves the user with something on the
  // screen.
  EXPECT_FALSE(splash.closed());
  reveal();
  EXPECT_TRUE(main.visible());
  EXPECT_TRUE(splash.closed());
}

// Only show decides whether the reveal succeeds. The other three steps report their problem and
// let the next one run, and the lines appear in the order of the steps.
TEST_F(RevealTest, FitCloseAndFocusProblemsAreOnlyDiagnostics) {
  main.failNext("monitor", "monitor gone");
  splash.failNext("close", "busy");
  main.failNext("focus", "denied");
  reveal();
  EXPECT_TRUE(main.visible());
  EXPECT_EQ(diagnostics.lines(),
            (std::vector<std::string>{"Unable to fit desktop startup window: monitor gone",
                                      "Unable to close desktop splash screen: busy",
                                      "Unable to focus desktop main window: denied"}));
}

TEST_F(RevealTest, NoMonitorSkipsFitting) {
  main.setMonitors(std::nullopt, std::nullopt);
  reveal();
  // Without a monitor there is nothing to fit to, so the window is shown with the size and
  // position it has.
  EXPECT_EQ(main.log(), (std::vector<std::string>{"show", "focus"}));
}

TEST_F(RevealTest, MissingMainWindowAndPoisonedLock) {
  windows.remove("main");
  EXPECT_THROW(
      {
        try {
          reveal();
        } catch (const CommandError& error) {
          EXPECT_STREQ(error.what(), "Desktop main window is not available.");
          // Thrown again because EXPECT_THROW has to see the exception; the inner catch is there
          // only to check its text.
          throw;
        }
      },
      CommandError);
  // An exception that leaves while the guard is held poisons the state, and every later lock is
  // refused.
  EXPECT_THROW(
      {
        auto guard = state.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  try {
    reveal();
    FAIL();
  } catch (const CommandError& error) {
    // The main window is still missing here, yet the lock's error is the one reported, so the
    // state is checked before the window is looked up.
    EXPECT_STREQ(error.what(), "Desktop startup state is unavailable.");
  }
}

// Eight threads race for the first reveal. The one that wins does all the work, and the others
// must find it done.
TEST_F(RevealTest, ConcurrentRevealsShowOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this] { reveal(); });
  for (auto& thread : threads)
    thread.join();
  int shows = 0;
  // Each comparison adds 0 or 1, which counts the show entries.
  for (const auto& entry : main.log())
    shows += entry == "show";
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(splash.log(), std::vector<std::string>{"close"});
}

TEST(AppConfig, EmbeddedConfiguration) {
  const AppConfig config = embeddedAppConfig();
  EXPECT_EQ(config.identifier, "com.dovik-desk.app");
  const WindowConfig* main = config.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Kestrova Business");
  EXPECT_EQ(main->width, 1440u);
  // Neither created nor visible at start: the main window stays away until it is revealed, while
  // the splash screen is on display.
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->createdAtStart);
  const WindowConfig* splash = config.window("splashscreen");
  ASSERT_NE(splash, nullptr);
  EXPECT_FALSE(splash->decorations);
  EXPECT_TRUE(splash->skipTaskbar);
  EXPECT_EQ(desktopChromeDescriptor(config),
            R"({"platform":"windows","title":"Kestrova Business"})");
  // The descriptor's JSON is placed in the script as an object literal. defineProperty without
  // further flags makes the property read-only, so page code cannot replace it.
  EXPECT_EQ(desktopChromeInitScript(config),
            "Object.defineProperty(window, '__DOVIK_DESKTOP_CHROME__', { value: "
            R"({"platform":"windows","title":"Kestrova Business"})"
            " });");
  // Compared as one whole string, so allowing or removing a source in the configuration has to be
  // repeated here.
  EXPECT_EQ(contentSecurityPolicy(config),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: asset: http://localhost:* http://127.0.0.1:* https:; "
            "font-src 'self' data:; media-src 'self' blob:; "
            "connect-src ipc://localhost http://ipc.localhost http://localhost:* "
            "http://127.0.0.1:* https:; "
            "frame-src https://www.youtube-nocookie.com https://*/learning/videos/ "
            "http://*:*/learning/videos/; worker-src 'self' blob:");
}

TEST(AppConfig, MissingMainWindowFailsSetUp) {
  HostEnvironment environment = HostEnvironment::headless();
  // Relies on the main window being the first entry of the list.
  environment.config.windows.erase(environment.config.windows.begin());
  EXPECT_THROW(Host{std::move(environment)}, std::runtime_error);
}

TEST(UpdateStatus, IdleWithThePackageVersion) {
  Host host(HostEnvironment::headless());
  const Json status = host.invoke("desktop_update_status");
  // The order of the keys is part of the check. The version is taken from the host's own
  // configuration, so a new release does not break the test.
  EXPECT_EQ(status.dump(),
            std::string(R"({"phase":"idle","currentVersion":")") +
                host.environment().config.version +
                R"(","version":null,"notes":null,"downloaded":0,"total":null,"error":null})");
  // Poisons the updater's lock in the same way; the command must then answer with an error and not
  // with a status that may be half written.
  EXPECT_THROW(
      {
        auto guard = host.updaterState().lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  try {
    host.invoke("desktop_update_status");
    FAIL();
  } catch (const CommandError& error) {
    EXPECT_STREQ(error.what(), "Updater state is unavailable.");
  }
}

TEST(ShowMainWindowCommand, RevealsThroughTheHost) {
  auto windows = std::make_shared<HeadlessWindowSystem>();
  HostEnvironment environment = HostEnvironment::headless();
  // The test keeps its own share of the window system, so it can still look at the windows after
  // the environment has moved into the host.
  environment.windows = windows;
  Host host(std::move(environment));
  EXPECT_TRUE(host.invoke("desktop_show_main_window").is_null());
  EXPECT_TRUE(windows->headless("main")->visible());
  // Revealing again is a success with the same null result, so a page may send the command more
  // than once.
  EXPECT_TRUE(host.invoke("desktop_show_main_window").is_null());
}

}  // namespace
}  // namespace kestrova::host
