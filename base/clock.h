// Time as the system sees it, behind an interface so that tests can set it.
// Implementations are thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrova {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (wall clock).
  virtual int64_t nowMillis() const = 0;
  // Milliseconds of a clock that never goes backwards (for time limits).
  virtual int64_t steadyMillis() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t nowMillis() const override;
  int64_t steadyMillis() const override;
  // The process-wide system clock.
  static const SystemClock& instance();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startMillis = 1'767'225'600'000) : now_(startMillis) {}
  int64_t nowMillis() const override { return now_.load(); }
  int64_t steadyMillis() const override { return now_.load(); }
  void set(int64_t millis) { now_.store(millis); }
  void advance(int64_t millis) { now_.fetch_add(millis); }

 private:
  std::atomic<int64_t> now_;
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since the epoch (UTC), as JavaScript's
// Date.prototype.toISOString prints it.
std::string isoInstant(int64_t millisSinceEpoch);

}  // namespace kestrova
