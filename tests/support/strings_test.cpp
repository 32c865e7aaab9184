/*
 * Fixes the behaviour of helpers that trim, lower-case, compare, pad and join text. Trimming with
 * a cutset looks at single bytes, while the Unicode-aware helpers work on code points. Their cases
 * include invalid UTF-8, which is kept as it stands.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(Trim, OnlyTheGivenBytesAndOnlyAtTheEnds) {
  struct Case {
    std::string_view text, cutset, left, right, both;
  };
  // The set decides what goes: the vertical tab and newline fall to asciiSpace but stay with
  // blanks. Text made up of cutset bytes alone becomes empty from either side.
  const Case cases[] = {
      {" \t a b \t ", blanks, "a b \t ", " \t a b", "a b"},
      {"\r\n{}\r\n", jsonSpace, "{}\r\n", "\r\n{}", "{}"},
      {"\v key\f\n", asciiSpace, "key\f\n", "\v key", "key"},
      {"\v key\n", blanks, "\v key\n", "\v key\n", "\v key\n"},
      {" \t ", blanks, "", "", ""},
      {"", asciiSpace, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(trimLeft(c.text, c.cutset), c.left);
    EXPECT_EQ(trimRight(c.text, c.cutset), c.right);
    EXPECT_EQ(trim(c.text, c.cutset), c.both);
  }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(" \t key\r\n"), "key");
  EXPECT_EQ(trimSpace("\u00a0key\u3000"), "key");
  EXPECT_EQ(trimSpace("\u0085\u2028k e y\u202f\u205f\u1680"), "k e y");
  EXPECT_EQ(trimSpace("a b"), "a b");
  EXPECT_EQ(trimSpace(" \n "), "");
  // Neither a zero-width space nor a bad byte is white space.
  EXPECT_EQ(trimSpace("\u200bkey\u200b"), "\u200bkey\u200b");
  // A lone A0 byte is not the no-break space, which is encoded as C2 A0, so it must stay.
  EXPECT_EQ(trimSpace(" \xa0key\xc2 "), "\xa0key\xc2");
}

TEST(LowerCase, EveryLetterOfEveryScriptAndNothingElse) {
  EXPECT_EQ(lowerCase("DELIVERED"), "delivered");
  EXPECT_EQ(lowerCase("ÉCHEC Ω-42"), "échec ω-42");
  EXPECT_EQ(lowerCase("already lower"), "already lower");
  // A bad byte stays, and so does what follows it.
  EXPECT_EQ(lowerCase(std::string("A\xff") + "B\xc3"), std::string("a\xff") + "b\xc3");
}

// Folding maps one code point to one, yet byte lengths may differ: the Kelvin sign takes three
// bytes and matches the single byte k.
TEST(EqualFold, SimpleCaseFoldingOfEachCodePoint) {
  struct Case {
    std::string a, b;
    bool equal;
    std::string_view why;
  };
  const Case cases[] = {
      {"Hello", "hello", true, "ASCII letters"},
      {"ΣΑΣ", "σας", true, "the final sigma folds to σ"},
      {"CAFÉ", "café", true, "letters beyond ASCII"},
      {"\u212A", "k", true, "the Kelvin sign folds to k"},
      {"STRASSE", "straße", false, "ß folds to two letters only under full folding"},
      {"hello", "hello-world", false, "a part is not the whole"},
      {"hell", "hello", false, "nor is a prefix"},
      {"", "", true, "empty texts"},
      {"a\xff", "a\uFFFD", false, "an invalid byte is not the replacement character"},
      {"a\xff", "A\xff", true, "an invalid byte equals itself"},
      {"\xC3", "\xC3\xA9", false, "a cut sequence is not the letter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    // The result must not depend on the order of the arguments.
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

TEST(PadRight, CountsCodePoints) {
  EXPECT_EQ(padRight("Key", 6), "Key   ");
  // Seven bytes but five code points, so one blank is added; counting bytes would add none.
  EXPECT_EQ(padRight("Größe", 6), "Größe ");
  EXPECT_EQ(padRight("longer", 3), "longer");
}

TEST(Join, SeparatorOnlyBetweenItems) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"one"}, ", "), "one");
  // An empty item still gets its separators.
  EXPECT_EQ(join({"a", "", "c"}, "\t"), "a\t\tc");
}

}  // namespace
}  // namespace odx
