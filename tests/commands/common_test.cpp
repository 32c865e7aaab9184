#include "commands/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "commands/tree.h"

namespace odx::commands {
namespace {

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // A rule-based zone, so the test needs no time-zone database.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

TEST_F(LocalZone, FormatTimeShowsLocalTimeInEachLayout) {
  struct Case {
    std::string_view text;
    TimeLayout layout;
    std::string_view want;
  };
  const Case cases[] = {
      {"2026-12-31T23:30:00Z", TimeLayout::Date, "2027-01-01"},
      {"2026-12-31T23:30:00Z", TimeLayout::DateMinute, "2027-01-01 00:30"},
      {"2026-12-31T23:30:05Z", TimeLayout::DateSecond, "2027-01-01 00:30:05"},
      {"2026-12-31T23:30:00Z", TimeLayout::DateMinuteZone, "2027-01-01 00:30 CET"},
      {"2026-07-01T08:05:00Z", TimeLayout::DateMinuteZone, "2026-07-01 10:05 CEST"},
      {"2026-07-01T08:05:00Z", TimeLayout::MinuteOnDate, "10:05 on 2026-07-01"},
      {"2026-06-01T10:00:00.123456+02:00", TimeLayout::DateSecond, "2026-06-01 10:00:00"},
      {"2026-06-01T10:00:00-05:30", TimeLayout::DateMinute, "2026-06-01 17:30"},
      {"2028-02-29T12:00:00Z", TimeLayout::Date, "2028-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatTime(c.text, c.layout), c.want);
  }
}

TEST_F(LocalZone, FormatTimeGivesDashForWhatIsNotRFC3339) {
  for (std::string_view text :
       {"", "2026-12-31", "2026-12-31 10:00:00Z", "2026-02-30T00:00:00Z", "2027-02-29T00:00:00Z",
        "2026-12-31T24:00:00Z", "2026-12-31T10:00:00", "2026-12-31T10:00:00.Z",
        "2026-12-31T10:00:00+0100", "2026-12-31T10:00:00Zjunk", "yesterday"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formatTime(text, TimeLayout::Date), "-");
  }
}

TEST(Field, PadsTheLabelToSixteenCharactersCountedAsCharacters) {
  std::ostringstream out;
  field(out, "Key", "abcd…wxyz");
  field(out, "Größe", "x");
  field(out, "A label of sixteen", "v");
  EXPECT_EQ(out.str(),
            "Key             abcd…wxyz\n"
            "Größe           x\n"
            "A label of sixteenv\n");
}

TEST(TextOrDash, DashOnlyForEmptyText) {
  EXPECT_EQ(textOrDash(""), "-");
  EXPECT_EQ(textOrDash(" "), " ");
  EXPECT_EQ(textOrDash("x"), "x");
}

TEST(DomainPath, EscapesTheDomainAsOnePathSegment) {
  EXPECT_EQ(domainPath("example.com"), "/domains/example.com");
  EXPECT_EQ(domainPath("a/b c?d;e,f"), "/domains/a%2Fb%20c%3Fd%3Be%2Cf");
  EXPECT_EQ(domainPath("x$&+:=@~_-.y"), "/domains/x$&+:=@~_-.y");
}

TEST(PrintRaw, ReindentsAndKeepsTokensExactly) {
  std::ostringstream out;
  ASSERT_TRUE(printRaw(out, R"(  {"b":1.0,"a":["<x>",{}],"c":[]})"));
  EXPECT_EQ(out.str(),
            "{\n  \"b\": 1.0,\n  \"a\": [\n    \"<x>\",\n    {}\n  ],\n  \"c\": []\n}\n");
}

TEST(PrintRaw, FailsOnAnEmptyAnswerAndWritesNothing) {
  std::ostringstream out;
  auto printed = printRaw(out, "");
  ASSERT_FALSE(printed);
  EXPECT_EQ(printed.error().text(), "failed to format output: unexpected end of JSON input");
  EXPECT_EQ(out.str(), "");
}

TEST(DescribeError, AddsEachFieldErrorOfTheProblemOnItsOwnLine) {
  Problem problem;
  problem.Detail = "The alias isn't valid.";
  problem.Errors = {{"alias", "is taken"}, {"destinations", "can't be empty"}};
  Error wrapped = Error(problem).wrapped("request failed: ");
  EXPECT_EQ(describeError(wrapped),
            "request failed: The alias isn't valid.\n  alias: is taken\n  destinations: can't be "
            "empty");
  std::ostringstream err;
  printError(err, Error("plain"));
  EXPECT_EQ(err.str(), "Error: plain\n");
}

TEST(NewIdempotencyKey, WritesTheBytesAsAVersion4UUID) {
  // Each source hands out the same byte everywhere, or fails.
  auto filledWith = [](unsigned char byte) -> RandomSource {
    return [byte](std::span<unsigned char> out) -> Result<> {
      std::fill(out.begin(), out.end(), byte);
      return {};
    };
  };
  const std::pair<unsigned char, std::string_view> cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const auto& [byte, want] : cases) {
    auto key = newIdempotencyKey(filledWith(byte));
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(*key, want);
  }
  auto broken = newIdempotencyKey(
      [](std::span<unsigned char>) -> Result<> { return fail("function not implemented"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "function not implemented");
}

}  // namespace
}  // namespace odx::commands
