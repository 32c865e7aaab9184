#include "textout/terminal_safe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace odx::textout {
namespace {

TEST(TerminalSafe, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"hello@example.com", "hello@example.com"},
      {R"(C:\path "quoted" 100%)", R"(C:\path "quoted" 100%)"},  // backslashes and quotes stay
      {"caf\u00e9 \u65e5\u672c \U0001F600 e\u0301", "caf\u00e9 \u65e5\u672c \U0001F600 e\u0301"},
      // Invisible, or changing the direction of what follows: the set an assistant gets too.
      {"\u061c\u180e\u200b\u200d\u200e\u200f\u2028\u2029\u2060\u2064\u206f\ufeff\ufff9",
       R"(\u061c\u180e\u200b\u200d\u200e\u200f\u2028\u2029\u2060\u2064\u206f\ufeff\ufff9)"},
      {"tag\U000E0001\U000E0041\U000E007F", R"(tag\U000e0001\U000e0041\U000e007f)"},
      // The other format characters that show nothing: a soft hyphen, the shorthand and the
      // musical format controls.
      {"pay\u00adpal\U0001BCA0\U0001BCA3\U0001D173\U0001D17A",
       R"(pay\u00adpal\U0001bca0\U0001bca3\U0001d173\U0001d17a)"},
      // Their neighbours are seen: spaces, a variation selector, superscripts, other planes.
      {"\u00a0\u200a\u2070\u2122\ufe0f\U000E0100", "\u00a0\u200a\u2070\u2122\ufe0f\U000E0100"},
      {"\x1b]0;owned\x07", R"(\x1b]0;owned\a)"},                   // sets the window title
      {"\x1b]52;c;ZXZpbA==\x1b\\", R"(\x1b]52;c;ZXZpbA==\x1b\)"},  // writes the clipboard
      {"a\rb\nc\td\x08\x0b\x0c", R"(a\rb\nc\td\b\v\f)"},
      {std::string("nul\0end", 7), R"(nul\x00end)"},
      {"\x7f", R"(\x7f)"},
      {"\u0085 \u009b31m \u0080", R"(\u0085 \u009b31m \u0080)"},  // C1 controls
      {"\u202a\u202b\u202c\u202d\u202e", R"(\u202a\u202b\u202c\u202d\u202e)"},
      {"\u2066\u2067\u2068\u2069", R"(\u2066\u2067\u2068\u2069)"},
      {"\xff", R"(\xff)"},
      {"a\xc3", R"(a\xc3)"},                // cut short
      {"\xc0\xaf", R"(\xc0\xaf)"},          // overlong "/"
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},  // a surrogate
      {"\xc2\x9b", R"(\u009b)"},            // valid UTF-8 for a C1 control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(terminalSafe(c.in), c.out);
  }
}

TEST(TerminalSafe, LinesKeepLineFeedsAndTabsOnly) {
  EXPECT_EQ(terminalSafeLines("unknown command\n\nDid you mean this?\n\tdns\n"),
            "unknown command\n\nDid you mean this?\n\tdns\n");
  EXPECT_EQ(terminalSafeLines("a\r\x1b[2J\u202e\xff\n\tb"), "a\\r\\x1b[2J\\u202e\\xff\n\tb");
}

// Code points are counted, not bytes, and an escape counts as the characters it shows.
TEST(TerminalSafe, ShortenedKeepsToItsWidth) {
  struct Case {
    std::string in;
    size_t most;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"hello", 5, "hello"},
      {"hello!", 5, "hell…"},
      {"caf\u00e9 \u65e5\u672c", 7, "caf\u00e9 \u65e5\u672c"},
      {"caf\u00e9 \u65e5\u672c!", 7, "caf\u00e9 \u65e5…"},
      {"a\x1b[2Jb", 6, R"(a\x1b…)"},
      {"hello", 1, "…"},
      {"hello", 0, "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " in " + std::to_string(c.most));
    EXPECT_EQ(terminalSafeShortened(c.in, c.most), c.out);
  }
}

}  // namespace
}  // namespace odx::textout
