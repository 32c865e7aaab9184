/*
 * Sets out what three integer parsers and a hex digit lookup accept. parseInteger takes base
 * prefixes and underscores and says why it failed; parseDecimal takes an optional sign and decimal
 * digits; parseDigits takes digits alone but reaches the full unsigned 64-bit range. In the last
 * two, overflow and bad syntax look alike: both give an empty optional.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <vector>

namespace odx {
namespace {

// The sign comes before the prefix, so -0x10 is -16. A bare leading zero means octal, which is why
// 010 gives 8 and 08 is an error.
TEST(ParseInteger, Table) {
  struct Case {
    std::string in;
    int64_t value;
    std::string error;  // empty when it parses
  };
  // Range is reported only for well-formed text: the overlong row that ends in x gets the syntax
  // error instead.
  const std::string bad = "invalid syntax", range = "value out of range";
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+5", 5, ""},
      {"-7", -7, ""},
      {"010", 8, ""},
      {"0_10", 8, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0b101", 5, ""},
      {"0B1", 1, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"-0x10", -16, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"0x7fffffffffffffff", INT64_MAX, ""},
      {"", 0, bad},
      {"-", 0, bad},
      {"+-1", 0, bad},
      {" 1", 0, bad},
      {"1 ", 0, bad},
      {"1__0", 0, bad},
      {"_1", 0, bad},
      {"1_", 0, bad},
      {"0x", 0, bad},
      {"0b", 0, bad},
      {"0o", 0, bad},
      {"0x_", 0, bad},
      {"08", 0, bad},
      {"0b102", 0, bad},
      {"0x1G", 0, bad},
      {"1.5", 0, bad},
      {"1e3", 0, bad},
      {"١", 0, bad},  // only ASCII digits
      {"9223372036854775808", 0, range},
      {"-9223372036854775809", 0, range},
      {"0x8000000000000000", 0, range},
      {"99999999999999999999999", 0, range},
      {"99999999999999999999999x", 0, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto parsed = parseInteger(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.value);
    } else {
      ASSERT_FALSE(parsed.has_value()) << *parsed;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(ParseDecimal, SignAndDigitsOnly) {
  struct Case {
    std::string in;
    std::optional<int64_t> value;
  };
  // Both ends of the signed 64-bit range parse, while one past the maximum gives no value rather
  // than a clamped or wrapped one.
  const std::vector<Case> cases = {
      {"0", 0},
      {"60", 60},
      {"+5", 5},
      {"-3", -3},
      {"007", 7},  // leading zeros are decimal, not octal
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseDecimal(c.in), c.value);
  }
}

TEST(ParseDigits, NoSignAndAllOfUint64) {
  EXPECT_EQ(parseDigits("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseDigits("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parseDigits("+1"), std::nullopt);
  // Even a zero is refused once it has a sign.
  EXPECT_EQ(parseDigits("-0"), std::nullopt);
  EXPECT_EQ(parseDigits(""), std::nullopt);
  EXPECT_EQ(parseDigits("12a"), std::nullopt);
}

TEST(HexDigitValue, BothCasesAndNothingElse) {
  EXPECT_EQ(hexDigitValue('0'), 0);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('a'), 10);
  EXPECT_EQ(hexDigitValue('F'), 15);
  // Mostly the ASCII neighbours of the accepted ranges: / and : surround the digits, @ and G the
  // capitals, the backquote and g the small letters.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) {
    EXPECT_EQ(hexDigitValue(c), -1) << c;
  }
}

}  // namespace
}  // namespace odx
