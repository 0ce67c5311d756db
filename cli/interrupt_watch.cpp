/*
 * Turns SIGINT into a callback on an ordinary thread. The signal handler only writes a byte to a
 * pipe; the watch thread blocks reading it and runs the callback, which may therefore lock and
 * allocate. The callback must not destroy the watch, because the destructor joins that thread.
 */
#include "cli/interrupt_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace kestrova::cli {
namespace {

// The write end of the live watch's pipe; -1 when none lives.
std::atomic<int> watchedPipe{-1};

// Async-signal-safe: one byte into the pipe, errno kept for the interrupted code.
void onSignal(int) {
  const int saved = errno;
  const int fd = watchedPipe.load();
  if (fd >= 0) {
    const char byte = 'i';
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

constexpr char kStop = 's';

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "interrupt watch pipe");
  int expected = -1;
  // Claims the single slot atomically; a loser closes only its own pipe.
  if (!watchedPipe.compare_exchange_strong(expected, pipe_[1])) {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw std::logic_error("only one interrupt watch may live at a time");
  }
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the claim is undone here.
    watchedPipe.store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw;
  }
  // Installed last, when pipe and reader are ready.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_);
}

InterruptWatch::~InterruptWatch() {
  ::sigaction(SIGINT, &previous_, nullptr);
  watchedPipe.store(-1);
  // Bytes arrive in order, so interrupts already queued are still reported before the stop.
  [[maybe_unused]] const ssize_t written = ::write(pipe_[1], &kStop, 1);
  thread_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void InterruptWatch::watch() {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(pipe_[0], &byte, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || byte == kStop)
      return;
    onInterrupt_();
  }
}

}  // namespace kestrova::cli
