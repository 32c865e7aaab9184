// A wait by the world's clock: in real time, or sooner when the clock gets there first (a test's
// clock that it moves by hand), and over as soon as what it waits for has happened.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "httpapi/clock.h"

namespace odx::commands {

// What a waiter waits on: whoever changes what the waiter looks at does it holding the mutex,
// then notifies changed.
struct Waitable {
  std::mutex mutex;
  std::condition_variable changed;
};

// Waits until done() holds or the clock shows when, whichever comes first; done is called
// holding the waitable's mutex. The waitable is shared because the clock may ring after the
// wait is over.
void waitUntil(
    httpapi::Clock& clock, httpapi::Clock::TimePoint when,
    const std::shared_ptr<Waitable>& waitable,
    const std::function<bool()>& done = [] { return false; });

}  // namespace odx::commands
