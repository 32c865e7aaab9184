/*
 * Blocks the calling thread until a deadline on the given clock or an awaited change.
 */
#include "commands/clock_wait.h"

namespace odx::commands {

void waitUntil(httpapi::Clock& clock, httpapi::Clock::TimePoint when,
               const std::shared_ptr<Waitable>& waitable, const std::function<bool()>& done) {
  // Registered before the mutex is taken, since a callback run at once on this thread would lock
  // it twice.
  clock.wakeAt(when, [waitable] {
    std::lock_guard lock(waitable->mutex);
    waitable->changed.notify_all();
  });
  std::unique_lock lock(waitable->mutex);
  // Both conditions are checked again after each wake-up, so a spurious one just waits out the
  // rest.
  for (auto now = clock.now(); now < when && !done(); now = clock.now()) {
    waitable->changed.wait_for(lock, when - now);
  }
}

}  // namespace odx::commands
