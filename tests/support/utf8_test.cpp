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

TEST(IsValidUtf8, FailsOnEveryByteThatStartsNoWholeSequence) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain \u00e9t\u00e9 \U0001F600", true},
      {"a\xffz", false},
      {"a\xe2\x82", false},         // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80\xe2\x82\xac", false},  // a stray continuation byte, then a whole euro
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace odx
