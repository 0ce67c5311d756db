// A mutex-guarded value that becomes unusable once a holder fails inside it.
//
// A holder "fails inside" when its Guard is destroyed while an exception is unwinding through it:
// the value may be half-updated, so every later lock() throws PoisonedError and the caller
// reports its state as unavailable. Thread-safe; the value is reached only through a Guard.
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kestrova {

class PoisonedError : public std::runtime_error {
 public:
  PoisonedError() : std::runtime_error("lock poisoned") {}
};

template <typename T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptionsAtEntry_(other.exceptionsAtEntry_) {}
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptionsAtEntry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Marks the state unusable explicitly (a holder that detected it left the value broken).
    void poison() { owner_->poisoned_ = true; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptionsAtEntry_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptionsAtEntry_;
  };

  template <typename... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  // Blocks until the lock is free; throws PoisonedError when a previous holder failed inside.
  Guard lock() {
    Guard guard(this);
    if (poisoned_) {
      guard.owner_ = nullptr;  // releases without re-poisoning
      throw PoisonedError();
    }
    return guard;
  }

  bool isPoisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace kestrova
