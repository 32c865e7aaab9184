#include "httpapi/clock.h"

namespace odx::httpapi {

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  // A waiter that waits out the real time left is woken in time without help.
  void wakeAt(TimePoint, std::function<void()>) override {}
};

}  // namespace

std::shared_ptr<Clock> steadyClock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace odx::httpapi
