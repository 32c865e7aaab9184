// The time the sandbox keeps: the times its records carry, and what send times, DNS records
// published with a delay, sign-in and stored-copy links, remembered idempotency keys, the rate
// limit and --latency are measured by. The program runs by the system's time; a test puts in a
// clock that it moves by hand (testlib/manual_clock.h), so that half an hour passes at once.
#pragma once

#include <functional>
#include <memory>

#include "sandbox/util.h"

namespace odx::sandbox {

class WallClock {
 public:
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;

  virtual ~WallClock() = default;

  virtual TimePoint now() const = 0;

  // Told by a waiter that waits until when: it waits at most the real time left until then and
  // looks at now() again whenever wake is called. A clock that can reach when sooner than real
  // time does calls wake, on any thread, once it has; wake may be called after the waiter has
  // gone, so it must hold what it needs. The system's clock never runs ahead and does nothing.
  virtual void wakeAt(TimePoint when, std::function<void()> wake) = 0;
};

// The system's time, for the program.
std::shared_ptr<WallClock> systemClock();

}  // namespace odx::sandbox
