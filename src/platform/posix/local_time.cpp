#include "platform/local_time.h"

namespace odx::platform {

std::optional<LocalTime> localTime(std::time_t instant) {
  // TZ is read again each time, so that a change of it counts.
  tzset();
  LocalTime local;
  if (localtime_r(&instant, &local.fields) == nullptr) return std::nullopt;
  local.offsetSeconds = local.fields.tm_gmtoff;
  if (local.fields.tm_zone != nullptr) local.zone = local.fields.tm_zone;
  return local;
}

}  // namespace odx::platform
