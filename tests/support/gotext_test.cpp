/*
 * Holds the expected results for turning strings and code points into quoted, printable text, for
 * rendering lists, for counting code points and for parsing integers with base prefixes. The
 * larger tests are tables: a loop feeds each row to the function under test and labels it through
 * SCOPED_TRACE, so a failure points at its row.
 */
#include "support/gotext.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(Quote, EscapesLikeTheMessagesExpect) {
  struct Case {
    std::string in, out;
  };
  // The NUL row passes its length of 7, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain ascii 123", R"("plain ascii 123")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"it's", R"("it's")"},
      {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\u00a0", R"("\u00a0")"},  // no-break space is a separator, not shown
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"\u0085", R"("\u0085")"},  // C1 control
      {"\u2028", R"("\u2028")"},
      {"\U000E0001", R"("\U000e0001")"},  // a format character past the first plane
      {"\U0010FFFF", R"("\U0010ffff")"},  // unassigned
      {"caf\u00e9 \u00e9t\u00e9", "\"caf\u00e9 \u00e9t\u00e9\""},
      {"e\u0301", "\"e\u0301\""},  // combining mark kept
      {"\U0001F600 ok", "\"\U0001F600 ok\""},
      {"\u65e5\u672c", "\"\u65e5\u672c\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    // The expected text labels the row because it is printable even where the input holds control
    // or invalid bytes.
    SCOPED_TRACE(c.out);
    EXPECT_EQ(quote(c.in), c.out);
  }
}

TEST(Quote, SingleCharacters) {
  EXPECT_EQ(quoteRune(U'x'), "'x'");
  // Only the delimiter in use is escaped: the single quote here, while the double quote in the
  // next check stays bare.
  EXPECT_EQ(quoteRune(U'\''), R"('\'')");
  EXPECT_EQ(quoteRune(U'"'), R"('"')");
  EXPECT_EQ(quoteRune(U'\n'), R"('\n')");
  EXPECT_EQ(quoteRune(0x00A0), R"('\u00a0')");
  EXPECT_EQ(quoteRune(U'\u00e9'), "'\u00e9'");
  EXPECT_EQ(quoteRune(0xD800), "'\uFFFD'");  // not a code point
}

// Raw quoting keeps the text unchanged between backquotes, tab and double quotes included. A
// backquote, a newline or an invalid byte makes it fall back to the escaped double-quoted form.
TEST(Quote, Backquoted) {
  EXPECT_EQ(quoteRaw("nope"), "`nope`");
  EXPECT_EQ(quoteRaw("a\tb \"c\""), "`a\tb \"c\"`");
  EXPECT_EQ(quoteRaw("a`b"), R"("a`b")");
  EXPECT_EQ(quoteRaw("a\nb"), R"("a\nb")");
  EXPECT_EQ(quoteRaw("\xff"), R"("\xff")");
}

TEST(ListText, BracketsAndBlanks) {
  EXPECT_EQ(listText({}), "[]");
  EXPECT_EQ(listText({"one"}), "[one]");
  // Items are not quoted, so "a b" looks like two items in the result.
  EXPECT_EQ(listText({"drop", "reject", "a b"}), "[drop reject a b]");
}

TEST(RuneCount, CodePointsAndBadBytes) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("abc"), 3u);
  EXPECT_EQ(runeCount("\u00e9t\u00e9"), 3u);
  EXPECT_EQ(runeCount("\U0001F600"), 1u);
  EXPECT_EQ(runeCount("\xff\xfe"), 2u);
  EXPECT_EQ(runeCount("a\xe2\x82"), 3u);  // a cut-short sequence counts byte by byte
}

// The base comes from the prefix, or from a bare leading zero for octal, so 010 gives 8. An
// underscore may stand between digits or right after a prefix, but not first, last or doubled.
TEST(ParseInteger, Table) {
  struct Case {
    std::string in;
    int64_t value;
    std::string error;  // empty when it parses
  };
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
    // An empty error marks a row that must parse; the 0 in failing rows is a filler that is not
    // compared.
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.value);
    } else {
      ASSERT_FALSE(parsed.has_value()) << *parsed;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace odx
