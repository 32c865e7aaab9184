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
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "httpapi/clock.h"

namespace odx::testlib {

class ManualClock final : public httpapi::Clock {
 public:
  enum class Mode { byHand, jumping };
  explicit ManualClock(Mode mode = Mode::byHand) : mode_(mode) {}

  TimePoint now() const override;
  void wakeAt(TimePoint when, std::function<void()> wake) override;

  // Moves time on and wakes the waiters whose time has come.
  void advance(Duration by);
  // Every wait asked for, measured from the time it was asked, in order.
  std::vector<Duration> waits() const;
  // Blocks until count waits have been asked for, for at most ten real seconds; false if they
  // never are.
  bool awaitWaits(size_t count) const;

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  mutable std::condition_variable asked_;
  // Far from the zero time point, which callers use for "at once".
  TimePoint now_ = TimePoint(std::chrono::hours(1));
  std::vector<Duration> waits_;
  std::multimap<TimePoint, std::function<void()>> waiters_;
};

}  // namespace odx::testlib
