/*
 * Checks that a watch turns SIGINT into callback runs and gives the signal back afterwards. The
 * test installs its own handler, starts a watch, raises the signal and waits on a condition
 * variable for the callback's count. Once the watch's scope ends, the first handler must be in
 * place again.
 */
#include "cli/interrupt_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace kestrova::cli {
namespace {

void previousHandler(int) {}

TEST(InterruptWatch, CtrlCRunsTheCallbackOnItsThreadAndTheOldHandlerComesBack) {
  struct sigaction before {};
  before.sa_handler = previousHandler;
  sigemptyset(&before.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &before, nullptr), 0);

  std::mutex mutex;
  std::condition_variable changed;
  int interrupts = 0;
  {
    const InterruptWatch watch([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++interrupts;
      changed.notify_all();
    });
    EXPECT_THROW(InterruptWatch([] {}), std::logic_error);
    // Waiting for each count before the next raise shows that the watch still works after its
    // first interrupt.
    for (int expected = 1; expected <= 2; ++expected) {
      ASSERT_EQ(raise(SIGINT), 0);
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::minutes(1), [&] { return interrupts == expected; }));
    }
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, previousHandler);
  EXPECT_EQ(interrupts, 2);
  // A new watch may start once the old one has ended.
  EXPECT_NO_THROW(InterruptWatch([] {}));
}

}  // namespace
}  // namespace kestrova::cli
