// Ctrl-C as a request instead of an end: while an InterruptWatch lives, SIGINT runs its callback
// on a thread of the watch's own (never inside the signal handler), so that a long command can
// stop its work cleanly (a report interrupts its query, the transaction ends, the database is
// closed) and answer with its own text. A second Ctrl-C while the callback runs is the same
// request again. The previous SIGINT disposition comes back when the watch ends.
//
// One watch at a time per process (the signal handler has one pipe to write to); a second one
// fails with std::logic_error. Fails with std::system_error when the pipe or thread cannot be made.
#pragma once

#include <signal.h>
#include <functional>
#include <thread>

namespace kestrova::cli {

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> onInterrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void watch();

  std::function<void()> onInterrupt_;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  std::thread thread_;
};

}  // namespace kestrova::cli
