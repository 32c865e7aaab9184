/*
 * Checks the reading and writing of durations against tables of text and length. Reading takes
 * more forms than writing gives back, such as "90s" or ".5s", while a negative length is written
 * but refused when read.
 */
#include "support/duration.h"

#include <gtest/gtest.h>

#include <chrono>

namespace odx {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Duration, ReadsGoStyleLengths) {
  // Digits beyond a nanosecond are cut, not rounded: 1.0000000019s reads as 1000000001 ns.
  // 2562047h is the most whole hours that signed 64-bit nanoseconds can hold; the next hour is
  // among the refused texts.
  const std::pair<std::string_view, nanoseconds> cases[] = {
      {"0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"90s", seconds(90)},
      {"10m", minutes(10)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {".5s", milliseconds(500)},
      {"2.s", seconds(2)},
      {"250ms", milliseconds(250)},
      {"1m0.25s", milliseconds(60250)},
      {"3us", nanoseconds(3000)},
      {"3\xc2\xb5s", nanoseconds(3000)},
      {"7ns", nanoseconds(7)},
      {"0.000000001s", nanoseconds(1)},
      {"1.0000000019s", nanoseconds(1000000001)},
      {"1.99999999999999999999999s", nanoseconds(1999999999)},
      {"2562047h", hours(2562047)},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto read = parseDuration(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, want);
  }
}

TEST(Duration, RefusesOtherText) {
  for (std::string_view text : {"", "5", "s", "1.5", "-5s", "+5s", "5 s", " 5s", "5sec", "1d",
                                "5s5", ".s", "1h-5m", "2562048h", "99999999999999999999s"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseDuration(text).has_value());
  }
}

TEST(Duration, WritesLengthsAsGoDoes) {
  // From a minute up, the smaller units are written even when zero, as in "1h0m0s"; below a
  // second, one smaller unit carries the fraction.
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {nanoseconds(0), "0s"},       {minutes(30), "30m0s"},
      {seconds(65), "1m5s"},        {hours(1), "1h0m0s"},
      {minutes(90), "1h30m0s"},     {milliseconds(1500), "1.5s"},
      {milliseconds(250), "250ms"}, {nanoseconds(1500), "1.5\xc2\xb5s"},
      {nanoseconds(7), "7ns"},      {-seconds(5), "-5s"},
  };
  for (const auto& [length, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(formatDuration(length), want);
  }
}

}  // namespace
}  // namespace odx
