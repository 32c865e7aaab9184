// Dates and times as RFC 3339 writes them: "2026-12-31" and "2026-12-31T09:05:07.5+01:00".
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

// Seconds since the epoch of a date and time with a "Z" or a "+hh:mm"/"-hh:mm" offset, a
// fraction of a second allowed; nothing when the text is not one.
std::optional<std::time_t> parseRFC3339(std::string_view text);

// The moment in UTC, to the second: "2026-12-31T22:59:59Z".
std::string formatRFC3339UTC(std::time_t when);

}  // namespace odx
