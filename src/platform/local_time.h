// Local time: what a zone's clocks show, and the computer's zone (the POSIX systems' TZ and zone
// database, Windows' own time zone).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace odx::platform {

struct LocalTime {
  std::tm fields{};        // the wall clock's year, month, day, hours, minutes and seconds
  long offsetSeconds = 0;  // east of UTC
  std::string zone;        // the zone's abbreviation then ("CET", "PDT"), or its offset ("+0530")
};

// A time zone's rules.
class TimeZone {
 public:
  virtual ~TimeZone() = default;

  // The zone's wall clock at the instant; nothing when the rules cannot say.
  virtual std::optional<LocalTime> localTime(std::time_t instant) const = 0;

  // The instant at which the zone's clock shows the wall-clock time, given in seconds as if it
  // were UTC. In the hour the clocks pass twice, the first of the two; in the gap they skip, the
  // offset from before the change carries the time past the gap (02:30 becomes 03:30).
  std::time_t localInstant(std::time_t wall) const;
};

// The computer's zone, as the system says at each call (on POSIX systems a change of TZ counts).
std::shared_ptr<const TimeZone> computerZone();

}  // namespace odx::platform
