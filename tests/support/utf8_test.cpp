#include "support/utf8.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(RuneCount, CodePointsAndBadBytes) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("abc"), 3u);
  EXPECT_EQ(runeCount("\u00e9t\u00e9"), 3u);
  EXPECT_EQ(runeCount("\U0001F600"), 1u);
  EXPECT_EQ(runeCount("\xff\xfe"), 2u);
  EXPECT_EQ(runeCount("a\xe2\x82"), 3u);  // a cut-short sequence counts byte by byte
}

TEST(ReplaceInvalidUtf8, EachBadByteBecomesOneReplacementCharacter) {
  // isValidUtf8 holds exactly for the texts that come out unchanged.
  const std::string bad = "\uFFFD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain \u00e9t\u00e9 \U0001F600", "plain \u00e9t\u00e9 \U0001F600"},
      {"a\xffz", "a" + bad + "z"},
      {"a\xe2\x82", "a" + bad + bad},               // cut short: both bytes
      {"\xc0\xaf", bad + bad},                      // overlong "/"
      {"\xed\xa0\x80", bad + bad + bad},            // a surrogate
      {"\xf4\x90\x80\x80", bad + bad + bad + bad},  // past U+10FFFF
      {"\x80\xe2\x82\xac", bad + "\u20ac"},         // a stray continuation byte, then a whole euro
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(replaceInvalidUtf8(c.in), c.out);
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace odx
