/*
 * Checks the functions that make text printable in messages: strings and single characters in
 * quotes, raw text in backquotes, and lists in brackets. The string cases form a table compared by
 * one loop; the rest are direct calls.
 */
#include "support/quote.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(Quote, EscapesLikeTheMessagesExpect) {
  struct Case {
    std::string in, out;
  };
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
    SCOPED_TRACE(c.out);
    EXPECT_EQ(quote(c.in), c.out);
  }
}

TEST(Quote, SingleCharacters) {
  EXPECT_EQ(quoteRune(U'x'), "'x'");
  EXPECT_EQ(quoteRune(U'\''), R"('\'')");
  // The other kind of quote mark is no delimiter here, so it needs no backslash.
  EXPECT_EQ(quoteRune(U'"'), R"('"')");
  EXPECT_EQ(quoteRune(U'\n'), R"('\n')");
  EXPECT_EQ(quoteRune(0x00A0), R"('\u00a0')");
  EXPECT_EQ(quoteRune(U'\u00e9'), "'\u00e9'");
  EXPECT_EQ(quoteRune(0xD800), "'\uFFFD'");  // not a code point
}

// Text between backquotes is kept as it is, so input with a backquote, a newline or an invalid
// byte gets the double-quoted form instead.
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
  // A blank inside an item is kept and looks just like a separator.
  EXPECT_EQ(listText({"drop", "reject", "a b"}), "[drop reject a b]");
}

}  // namespace
}  // namespace odx
