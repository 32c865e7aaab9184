#include "sandbox/wall_clock.h"

namespace odx::sandbox {

namespace {

class SystemClock final : public WallClock {
 public:
  TimePoint now() const override { return Clock::now(); }
  // A waiter that waits out the real time left is woken in time without help.
  void wakeAt(TimePoint, std::function<void()>) override {}
};

}  // namespace

std::shared_ptr<WallClock> systemClock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace odx::sandbox
