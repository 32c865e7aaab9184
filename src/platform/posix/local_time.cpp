#include "platform/local_time.h"

namespace odx::platform {

namespace {

class ComputerZone final : public TimeZone {
 public:
  std::optional<LocalTime> localTime(std::time_t instant) const override {
    // TZ is read again each time, so that a change of it counts.
    tzset();
    LocalTime local;
    if (localtime_r(&instant, &local.fields) == nullptr) return std::nullopt;
    local.offsetSeconds = local.fields.tm_gmtoff;
    if (local.fields.tm_zone != nullptr) local.zone = local.fields.tm_zone;
    return local;
  }
};

}  // namespace

std::shared_ptr<const TimeZone> computerZone() {
  static const auto zone = std::make_shared<const ComputerZone>();
  return zone;
}

}  // namespace odx::platform
