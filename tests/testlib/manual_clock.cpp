/*
 * Keeps test time, recorded waits and pending callbacks under one mutex. wakeAt stores a callback
 * by its time or runs it at once, and advance runs the stored ones that have come due, earliest
 * first.
 */
#include "testlib/manual_clock.h"

#include <utility>

namespace odx::testlib {

ManualClock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::wakeAt(TimePoint when, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    // Taken before a jump moves now_, or each jumped wait would read as zero.
    waits_.push_back(when - now_);
    asked_.notify_all();
    if (mode_ == Mode::jumping && when > now_) now_ = when;
    if (when > now_) {
      waiters_.emplace(when, std::move(wake));
      return;
    }
  }
  // Outside the lock: the waiter may look at the time at once.
  wake();
}

void ManualClock::advance(Duration by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    // From 10 s, advancing by 5 takes waiters for 12 and 15, not 16.
    while (!waiters_.empty() && waiters_.begin()->first <= now_) {
      due.push_back(std::move(waiters_.begin()->second));
      waiters_.erase(waiters_.begin());
    }
  }
  for (auto& wake : due) wake();
}

std::vector<ManualClock::Duration> ManualClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

bool ManualClock::awaitWaits(size_t count) const {
  std::unique_lock lock(mutex_);
  return asked_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_.size() >= count; });
}

}  // namespace odx::testlib
