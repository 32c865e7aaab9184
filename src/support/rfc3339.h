// Dates and times as text: RFC 3339 ("2026-12-31", "2026-12-31T09:05:07.5+01:00"), as the
// service writes its times and a send time travels, and the wall-clock form people type
// ("2026-12-31 09:05").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace odx {

// A day of the calendar.
struct CivilDate {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
};

// "YYYY-MM-DD" naming a day that exists (February 29 only in leap years); nothing otherwise.
std::optional<CivilDate> parseDate(std::string_view text);

// An instant read from RFC 3339 text, and the offset from UTC it was written with.
struct RFC3339Time {
  std::time_t instant = 0;
  int offsetSeconds = 0;  // east of UTC; 0 for "Z"
};

// Seconds since the epoch at the start of the day in UTC; the wall-clock midnight of that day,
// counted as if it were UTC.
std::time_t civilSeconds(const CivilDate& date);

// Date, "T", time with seconds, an optional fraction (dropped), then "Z" or a numeric offset.
// Nothing for any other text, or a date or time out of range.
std::optional<RFC3339Time> parseRFC3339(std::string_view text);

// The instant with the wall-clock time at that offset, to the second, "Z" for zero:
// "2026-12-31T22:59:59Z", "2026-12-31T23:59:59+01:00". An offset with seconds (a zone's local
// mean time of centuries ago) cannot be written, so such a time is written in UTC instead.
std::string formatRFC3339(std::time_t instant, long offsetSeconds);

// "YYYY-MM-DD", the separator, the hour in one or two digits, ":MM", and ":SS" when withSeconds:
// the wall-clock time it names, counted in seconds as if it were UTC. Nothing for another shape,
// or a date or time that no calendar or clock shows (a 30th of February, an hour 24).
std::optional<std::time_t> parseWallTime(std::string_view text, char separator, bool withSeconds);

}  // namespace odx
