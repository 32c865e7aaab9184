// The computer's local time: the POSIX systems' TZ and zone database, Windows' own time zone.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace odx::platform {

struct LocalTime {
  std::tm fields{};        // the wall clock's year, month, day, hours, minutes and seconds
  long offsetSeconds = 0;  // east of UTC
  std::string zone;        // the zone's abbreviation then ("CET", "PDT"), or its offset ("+0530")
};

// The wall clock of the computer's zone at the instant; nothing when the system cannot say.
std::optional<LocalTime> localTime(std::time_t instant);

// The instant at which the computer's clock shows the wall-clock time, given in seconds as if it
// were UTC. In the hour the clocks pass twice, the first of the two; in the gap they skip, the
// offset from before the change carries the time past the gap (02:30 becomes 03:30).
std::time_t localInstant(std::time_t wall);

}  // namespace odx::platform
