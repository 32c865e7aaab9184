/*
 * Reads dates and times as text into seconds since the epoch, and writes such seconds back as
 * text. The parsers share two helpers: digits takes numbers of a fixed width, and leadingDate
 * checks the first ten characters as a real calendar day. Clock fields are range-checked before
 * utcSeconds adds them to the day's count. Text of the wrong shape or range gives an empty
 * optional.
 */
#include "support/rfc3339.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "support/numbers.h"

namespace odx {

namespace {

// The number written with exactly count digits at pos.
std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  // This check comes before substr, which throws when pos lies past the end, so callers may probe
  // short text freely.
  if (pos + count > text.size()) return std::nullopt;
  std::optional<uint64_t> value = parseDigits(text.substr(pos, count));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysIn(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, as it indexes the array; leadingDate tests it before
  // calling. 2000 and 2024 give February 29 days, 1900 gives 28.
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The date at the start of text, which may go on after it.
std::optional<CivilDate> leadingDate(std::string_view text) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  // A parsed day proves that text has at least ten characters, so reading positions 4 and 7 after
  // that test stays in bounds.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, *month)) return std::nullopt;
  return CivilDate{*year, *month, *day};
}

// Seconds since the epoch of a date and a time of day in UTC, all in range.
std::time_t utcSeconds(const CivilDate& date, int hour, int minute, int second) {
  return civilSeconds(date) + (hour * 60 + minute) * 60 + second;
}

}  // namespace

std::time_t civilSeconds(const CivilDate& date) {
  using namespace std::chrono;
  sys_days day{year(date.year) / month(static_cast<unsigned>(date.month)) /
               static_cast<unsigned>(date.day)};
  return static_cast<std::time_t>(duration_cast<seconds>(day.time_since_epoch()).count());
}

std::optional<CivilDate> parseDate(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return leadingDate(text);
}

std::optional<RFC3339Time> parseRFC3339(std::string_view text) {
  std::optional<CivilDate> date = leadingDate(text);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!date || !hour || !minute || !second) return std::nullopt;
  // The seconds end at position 19, so once they have parsed, these three separators exist.
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  // A second of 60 is refused, so leap seconds do not parse.
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A point needs at least one digit after it; the digits themselves are skipped, not rounded.
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    auto offHour = digits(text, pos + 1, 2), offMinute = digits(text, pos + 4, 2);
    // The minutes are read two characters past the sign's hour field, leaving room for the colon,
    // which is checked here.
    if (!offHour || !offMinute || pos + 3 >= text.size() || text[pos + 3] != ':' || *offHour > 23 ||
        *offMinute > 59) {
      return std::nullopt;
    }
    // The sign applies to hours and minutes together: "-01:30" gives -5400.
    offset = (*offHour * 60 + *offMinute) * 60 * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The fields are counted as if in UTC, then the offset is taken off: 23:59:59+01:00 becomes
  // 22:59:59 UTC.
  return RFC3339Time{utcSeconds(*date, *hour, *minute, *second) - offset, offset};
}

std::string formatRFC3339(std::time_t instant, long offsetSeconds) {
  if (offsetSeconds % 60 != 0) offsetSeconds = 0;
  using namespace std::chrono;
  const sys_seconds wall{seconds(instant + offsetSeconds)};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 falls on
  // 1969-12-31 at 23:59:59.
  const sys_days day = floor<days>(wall);
  const year_month_day date{day};
  const hh_mm_ss time{wall - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  if (offsetSeconds == 0) return text + "Z";
  // The sign is written separately, so the division works on the magnitude: -5400 gives 90
  // minutes, written "-01:30".
  long minutes = std::labs(offsetSeconds) / 60;
  return text +
         fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::optional<std::time_t> parseWallTime(std::string_view text, char separator, bool withSeconds) {
  if (text.size() < 11 || text[10] != separator) return std::nullopt;
  std::optional<CivilDate> date = leadingDate(text);
  std::string_view time = text.substr(11);
  size_t colon = time.find(':');
  // This also refuses text without a colon, since npos is neither 1 nor 2.
  if (colon != 1 && colon != 2) return std::nullopt;
  auto hour = digits(time, 0, colon), minute = digits(time, colon + 1, 2);
  // The position just after the minutes: for "9:05" the colon is at 1 and end is 4, the whole
  // length.
  size_t end = colon + 3;
  std::optional<int> second = 0;
  if (withSeconds) {
    if (end >= time.size() || time[end] != ':') return std::nullopt;
    second = digits(time, end + 1, 2);
    end += 3;
  }
  if (end != time.size() || !date || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  return utcSeconds(*date, *hour, *minute, *second);
}

}  // namespace odx
