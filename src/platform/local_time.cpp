#include "platform/local_time.h"

namespace odx::platform {

// Each offset in force a day before and a day after gives a reading, which counts when that
// offset really is in force at its instant: one reading counts on an ordinary day, two in the
// hour the clocks pass twice (the earlier wins), none in the gap they skip.
std::time_t TimeZone::localInstant(std::time_t wall) const {
  // The offset from UTC in force at the instant.
  auto offsetAt = [this](std::time_t instant) {
    std::optional<LocalTime> local = localTime(instant);
    return local ? local->offsetSeconds : 0;
  };
  constexpr std::time_t day = 24 * 60 * 60;
  const long before = offsetAt(wall - day);
  const long after = offsetAt(wall + day);
  std::optional<std::time_t> earliest;
  for (long offset : {before, after}) {
    std::time_t instant = wall - offset;
    if (offsetAt(instant) == offset && (!earliest || instant < *earliest)) earliest = instant;
  }
  return earliest ? *earliest : wall - before;
}

}  // namespace odx::platform
