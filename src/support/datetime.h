// Dates and times as text: RFC 3339 ("2026-12-31T09:05:07+01:00"), as the service writes its
// times and a send time travels, and the wall-clock form people type ("2026-12-31 09:05").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace odx {

// An instant read from RFC 3339 text, and the offset from UTC it was written with.
struct RFC3339Time {
  time_t instant;
  int offsetSeconds;  // east of UTC; 0 for "Z"
};

// Date, "T", time with seconds, an optional fraction (dropped), then "Z" or a numeric offset.
// Nothing for any other text, or a date or time out of range.
std::optional<RFC3339Time> parseRFC3339(std::string_view text);

// The instant with the wall-clock time at that offset, to the second, "Z" for zero. An offset
// with seconds (a zone's local mean time of centuries ago) cannot be written, so such a time is
// written in UTC instead.
std::string formatRFC3339(time_t instant, long offsetSeconds);

// "YYYY-MM-DD", the separator, the hour in one or two digits, ":MM", and ":SS" when withSeconds:
// the wall-clock time it names, counted in seconds as if it were UTC. Nothing for another shape,
// or a date or time that no calendar or clock shows (a 30th of February, an hour 24).
std::optional<time_t> parseWallTime(std::string_view text, char separator, bool withSeconds);

}  // namespace odx
