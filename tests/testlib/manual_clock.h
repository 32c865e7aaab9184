// A clock for tests that moves only when told, so that a test checks a wait of a minute without
// waiting. Give it to a session through SessionOptions:
//
//   auto clock = std::make_shared<odx::testlib::ManualClock>();
//   auto session = odx::httpapi::Session::Open("key", {clock});
//   ... a call gets 429 with Retry-After: 60 and waits ...
//   clock->advance(std::chrono::seconds(60));   // the retry goes out now
//
// In the jumping mode the clock leaps to each time a waiter asks for as soon as it asks, so a
// waiting call goes on at once, and waits() still tells how long it would have waited.
//
// BasicManualClock serves any clock of the same shape (TimePoint, Duration, now() and
// wakeAt()): the sandbox's wall clock is one, started at a time of the test's choosing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "httpapi/clock.h"

namespace odx::testlib {

template <class Interface>
class BasicManualClock final : public Interface {
 public:
  using TimePoint = typename Interface::TimePoint;
  using Duration = typename Interface::Duration;

  enum class Mode { byHand, jumping };
  // The start is far from the zero time point, which callers use for "at once".
  explicit BasicManualClock(Mode mode = Mode::byHand,
                            TimePoint start = TimePoint(std::chrono::hours(1)))
      : mode_(mode), now_(start) {}

  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void wakeAt(TimePoint when, std::function<void()> wake) override {
    {
      std::lock_guard lock(mutex_);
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

  // Moves time on and wakes the waiters whose time has come.
  void advance(Duration by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      while (!waiters_.empty() && waiters_.begin()->first <= now_) {
        due.push_back(std::move(waiters_.begin()->second));
        waiters_.erase(waiters_.begin());
      }
    }
    for (auto& wake : due) wake();
  }

  // Every wait asked for, measured from the time it was asked, in order.
  std::vector<Duration> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

  // Blocks until count waits have been asked for, for at most ten real seconds; false if they
  // never are.
  bool awaitWaits(size_t count) const {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_.size() >= count; });
  }

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable asked_;
  TimePoint now_;
  std::vector<Duration> waits_;
  std::multimap<TimePoint, std::function<void()>> waiters_;
};

// The sessions' clock, moved by hand.
using ManualClock = BasicManualClock<httpapi::Clock>;

}  // namespace odx::testlib
