// The time by which the session measures the waits it decides on itself, such as the one before
// retrying a 429 answer. Sessions keep to the system's steady time; a test puts in a clock that
// it moves by hand, so that a minute's wait takes none. curl's own timeouts are not measured by
// it: they always run in real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace odx::httpapi {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Told by a waiter that waits until when: it waits at most the real time left until then and
  // looks at now() again whenever wake is called. A clock that can reach when sooner than real
  // time does calls wake, on any thread, once it has; wake may be called after the waiter has
  // gone, so it must hold what it needs. The steady clock never runs ahead and does nothing.
  virtual void wakeAt(TimePoint when, std::function<void()> wake) = 0;
};

// The system's steady time, shared by every session that is given no other clock.
std::shared_ptr<Clock> steadyClock();

}  // namespace odx::httpapi
