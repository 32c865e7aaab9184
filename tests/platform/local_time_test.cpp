#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/system.h"
#include "support/rfc3339.h"

// These run with TZ=Europe/Berlin (tests/CMakeLists.txt): the zone of POSIX systems, and under
// Wine the zone Windows is given.
namespace odx::platform {
namespace {

constexpr std::time_t hour = 60 * 60;

std::time_t at(CivilDate date, int hours, int minutes) {
  return civilSeconds(date) + hours * hour + minutes * 60;
}

TEST(LocalTime, FollowsTheZoneThroughTheYear) {
  struct Case {
    std::time_t instant;
    long offset;
    int hour;
    std::string_view posixZone;
    std::string_view windowsZone;  // Windows has no abbreviations: the offset stands in
  };
  const Case cases[] = {
      {at({2026, 1, 15}, 12, 0), 3600, 13, "CET", "+01"},
      {at({2026, 7, 15}, 12, 0), 7200, 14, "CEST", "+02"},
      // The clocks go back at 01:00 UTC on the last Sunday of October.
      {at({2026, 10, 25}, 0, 59), 7200, 2, "CEST", "+02"},
      {at({2026, 10, 25}, 1, 0), 3600, 2, "CET", "+01"},
  };
  const bool windows = systemName() == "windows";
  for (const Case& c : cases) {
    std::optional<LocalTime> local = computerZone()->localTime(c.instant);
    ASSERT_TRUE(local.has_value()) << c.instant;
    EXPECT_EQ(local->offsetSeconds, c.offset) << c.instant;
    EXPECT_EQ(local->fields.tm_hour, c.hour) << c.instant;
    EXPECT_EQ(local->zone, windows ? c.windowsZone : c.posixZone) << c.instant;
  }
}

TEST(LocalInstant, ReadsTheWallClockAsTheZoneRulesPlaceIt) {
  struct Case {
    std::time_t wall;     // the clock's reading, counted as if it were UTC
    std::time_t instant;  // the instant it names
  };
  const Case cases[] = {
      {at({2026, 6, 1}, 9, 0), at({2026, 6, 1}, 7, 0)},
      {at({2026, 12, 1}, 9, 0), at({2026, 12, 1}, 8, 0)},
      // Skipped on 29 March: 02:30 carries on by the hour skipped, to 03:30 summer time.
      {at({2026, 3, 29}, 2, 30), at({2026, 3, 29}, 1, 30)},
      // Passed twice on 25 October: the first time, still in summer time.
      {at({2026, 10, 25}, 2, 30), at({2026, 10, 25}, 0, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(computerZone()->localInstant(c.wall), c.instant) << c.wall;
}

}  // namespace
}  // namespace odx::platform
