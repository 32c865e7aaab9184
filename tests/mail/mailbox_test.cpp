/*
 * Checks the mailbox parser and the plain address test by table: a row holds a text and what must
 * come of it, either an address with a display name or the exact words of the refusal. Two helpers
 * walk the parser's tables, one for texts that must parse and one for texts that must not. The
 * tables go from message format examples through name joining, address rewriting and encoded words
 * to the error texts. After them, two tests call the parser directly with truncated and very long
 * input. Rows share no state, so their order doesn't matter.
 */
#include "mail/mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace odx::mail {
namespace {

using namespace std::string_literals;

// An accepted text and the two parts expected from it. The name is empty for a bare address, and
// also when nothing but a comment or empty quotes stands before the angle bracket.
struct Valid {
  std::string input;
  std::string address;
  std::string name;
};

// A refused text and the message expected for it. The message is compared in full, so a change of
// wording in the parser has to be made here too.
struct Invalid {
  std::string input;
  std::string reason;
};

// A row that doesn't parse ends the table, because ASSERT_TRUE returns from this helper. A wrong
// address or name is just recorded, and the loop goes on to the next row.
void expectParses(const std::vector<Valid>& cases) {
  for (const auto& c : cases) {
    // Adds the input to the failures of this pass; the line number alone would be the same for
    // each row.
    SCOPED_TRACE(c.input);
    auto box = parseMailbox(c.input);
    // Has to come before the two reads below, since box-> may be used only when a mailbox is held.
    ASSERT_TRUE(box.has_value()) << box.error();
    EXPECT_EQ(box->address, c.address);
    EXPECT_EQ(box->name, c.name);
  }
}

// The mirror of expectParses: a row that parses ends the table here, because box.error() may be
// read only when no mailbox is held.
void expectRefused(const std::vector<Invalid>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto box = parseMailbox(c.input);
    ASSERT_FALSE(box.has_value()) << "accepted as " << box->address << " named " << box->name;
    EXPECT_EQ(box.error(), c.reason);
  }
}

TEST(ParseMailbox, ReadsTheExamplesOfTheMessageFormat) {
  expectParses({
      // Addressing, A.1.
      {"John Doe <jdoe@machine.example>", "jdoe@machine.example", "John Doe"},
      {"Mary Smith <mary@example.net>", "mary@example.net", "Mary Smith"},
      {"\"Joe Q. Public\" <john.q.public@example.com>", "john.q.public@example.com",
       "Joe Q. Public"},
      {"jdoe@example.org", "jdoe@example.org", ""},
      {"Who? <one@y.test>", "one@y.test", "Who?"},
      {"<boss@nil.test>", "boss@nil.test", ""},
      {R"("Giant; \"Big\" Box" <sysservices@example.net>)", "sysservices@example.net",
       R"(Giant; "Big" Box)"},
      {"\"Mary Smith: Personal Account\" <smith@home.example>", "smith@home.example",
       "Mary Smith: Personal Account"},
      {"Jane Brown <j-brown@other.example>", "j-brown@other.example", "Jane Brown"},
      // White space and comments, A.5.
      {R"(Pete(A nice \) chap) <pete(his account)@silly.test(his host)>)", "pete@silly.test",
       "Pete"},
      {"Chris Jones <c@(Chris's host.)public.example>", "c@public.example", "Chris Jones"},
      {"John <jdoe@one.test> (my dear friend)", "jdoe@one.test", "John"},
      // Obsolete forms that are still read: a dot in a name (A.6.1), folding across a line
      // of blanks (A.6.3).
      {"Joe Q. Public <john.q.public@example.com>", "john.q.public@example.com", "Joe Q. Public"},
      {"Mary Smith\r\n  \r\n          <mary@example.net>", "mary@example.net", "Mary Smith"},
  });
}

TEST(ParseMailbox, RefusesGroupsAndTheObsoleteFormsItDoesNotRead) {
  expectRefused({
      // A.1.3 and A.5: groups.
      {"A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
       "groups aren't accepted; give one address"},
      {"Undisclosed recipients:;", "groups aren't accepted; give one address"},
      {"A Group(Some people)\r\n     :Chris Jones <c@(Chris's host.)public.example>;",
       "groups aren't accepted; give one address"},
      // A.6.1: a source route and blanks around the dots of a domain.
      {"Mary Smith <@node.test:mary@example.net>",
       "source routes (@host:) aren't accepted; give the address alone"},
      {"<@a.test,@b.test:mary@example.net>",
       "source routes (@host:) aren't accepted; give the address alone"},
      {"jdoe@test  . example", "a blank or comment next to a dot in the domain"},
      // A.6.3: a comment before a dot of the domain.
      {"John Doe <jdoe@machine(comment).  example>",
       "a blank or comment next to a dot in the domain"},
      // A local part made of several words.
      {"\"john\".doe@example.com", "quote the whole local part, not a piece of it"},
      {"john.\"q\"@example.com", "quote the whole local part, not a piece of it"},
      {"john . doe@example.com", "a blank or comment next to a dot in the local part"},
      // A quoted pair of a control character.
      {"\"a\\\x01\"@example.com", R"(unexpected "\x01")"},
  });
}

// The blank belongs between words, not to the input. A run of tabs, blanks and comments shrinks to
// one, and Joe"Q"Public gains two because the quoted piece is a word of its own. An empty quoted
// string adds no word, so Ann "" Lee gives "Ann Lee" with a single blank. Blanks inside quotes are
// content and stay, even at the ends. A line feed is accepted when a blank follows it, as in the
// "Name\n <" row.
TEST(ParseMailbox, NamesAreJoinedWithOneBlank) {
  expectParses({
      {"John\t (middle)  Doe <jd@example.com>", "jd@example.com", "John Doe"},
      {"\"Joe\" Public <jp@example.com>", "jp@example.com", "Joe Public"},
      {"Joe\"Q\"Public <jp@example.com>", "jp@example.com", "Joe Q Public"},
      {"J.R.R. Tolkien <jrr@example.com>", "jrr@example.com", "J.R.R. Tolkien"},
      {"\"  spaced  out \" <s@example.com>", "s@example.com", "  spaced  out "},
      {"Ann \"\" Lee <al@example.com>", "al@example.com", "Ann Lee"},
      {"\"\" <nobody@example.com>", "nobody@example.com", ""},
      {"(only a comment) <c@example.com>", "c@example.com", ""},
      {"José Pérez <jose@example.com>", "jose@example.com", "José Pérez"},
      {"\"Zoë, née Martin\" <zoe@example.com>", "zoe@example.com", "Zoë, née Martin"},
      {"Name\n <lf@example.com>", "lf@example.com", "Name"},
      {"Name<tight@example.com>", "tight@example.com", "Name"},
  });
}

// The address is rebuilt, not copied. Quotes are dropped when the content can stand without them,
// so "john" becomes john, but they stay around a blank, an @ or two dots in a row. Needless
// escapes go, as in \j\o\e, while a backslash or quote in the content stays escaped. A folded line
// loses just its line break: "first\r\n last" becomes "first last". Comments beside the @ are
// removed, unlike those beside a dot, which are refused.
TEST(ParseMailbox, WritesTheAddressTheWayMailServersTakeIt) {
  expectParses({
      {"  (start) a@b.example (end)  ", "a@b.example", ""},
      {"\t<a@b.example>\t", "a@b.example", ""},
      {"first.last+tag@sub.example.com", "first.last+tag@sub.example.com", ""},
      {"john (a comment) @ (another) example.com", "john@example.com", ""},
      {"!#$%&'*+-/=?^_`{|}~@example.com", "!#$%&'*+-/=?^_`{|}~@example.com", ""},
      // A quoted local part keeps its quotes only when it needs them, and only the escapes it
      // needs.
      {"\"john doe\"@example.com", "\"john doe\"@example.com", ""},
      {"\"john\"@example.com", "john@example.com", ""},
      {R"("\j\o\e"@example.com)", "joe@example.com", ""},
      {R"("a\\b\"c"@example.com)", R"("a\\b\"c"@example.com)", ""},
      {"\"a@b\"@example.com", "\"a@b\"@example.com", ""},
      {"\"john..doe\"@example.com", "\"john..doe\"@example.com", ""},
      {"\"first\r\n last\"@example.com", "\"first last\"@example.com", ""},
      {"Q <\"x y\"@example.com>", "\"x y\"@example.com", "Q"},
      // Domain literals keep their brackets.
      {"jdoe@[192.168.0.1]", "jdoe@[192.168.0.1]", ""},
      {"Name <x@ (c) [IPv6:2001:db8::1] (d)>", "x@[IPv6:2001:db8::1]", "Name"},
      // Addresses beyond ASCII are taken as written.
      {"用户@例子.广告", "用户@例子.广告", ""},
      {"Имя <имя@пример.рф>", "имя@пример.рф", "Имя"},
      // An encoded word is never decoded in an address.
      {"=?UTF-8?Q?a?=@example.com", "=?UTF-8?Q?a?=@example.com", ""},
  });
}

// A decoded word can bring its own blank. In the row with ISO-8859-2 the gap between the two words
// is dropped, and the blank in "a b" comes from the underscore of ?Q?_b. The last row shows that a
// comment after a bare address doesn't become its name, even when it holds encoded words.
TEST(ParseMailbox, DecodesTheEncodedWordExamples) {
  expectParses({
      {"=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "moore@cs.utk.edu", "Keith Moore"},
      {"=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>", "keld@dkuug.dk",
       "Keld Jørn Simonsen"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "PIRARD@vm1.ulg.ac.be",
       "André Pirard"},
      {"=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n"
       "    =?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?= <ex@example.com>",
       "ex@example.com", "If you can read this you understand the example."},
      {"=?ISO-8859-1?Q?Olle_J=E4rnefors?= <ojarnef@admin.kth.se>", "ojarnef@admin.kth.se",
       "Olle Järnefors"},
      {"=?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>", "paf@nada.kth.se",
       "Patrik Fältström"},
      {"Nathaniel Borenstein <nsb@thumper.bellcore.com>\r\n"
       "    (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)",
       "nsb@thumper.bellcore.com", "Nathaniel Borenstein"},
      {"=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?= <nsb@thumper.bellcore.com>",
       "nsb@thumper.bellcore.com", "םולש ןב ילטפנ"},
      // The rules for white space between encoded words, shown in comments there and in names
      // here: dropped between two encoded words, kept next to other words.
      {"=?ISO-8859-1?Q?a?= <x@example.com>", "x@example.com", "a"},
      {"=?ISO-8859-1?Q?a?= b <x@example.com>", "x@example.com", "a b"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?= <x@example.com>", "x@example.com", "ab"},
      {"=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?= <x@example.com>", "x@example.com", "ab"},
      {"=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?= <x@example.com>", "x@example.com", "ab"},
      {"=?ISO-8859-1?Q?a_b?= <x@example.com>", "x@example.com", "a b"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?= <x@example.com>", "x@example.com", "a b"},
      {"x@example.com (=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "x@example.com", ""},
  });
}

// Covers spellings that must decode alike: Base64 with or without its closing = signs, hex digits
// in either case, and a language tag such as *en after the character set. One character may come
// from different bytes, as the euro sign does from 80 in windows-1252 and A4 in ISO-8859-15. In
// the windows-1258 row the i and the mark D2 after it join into the single letter U+1EC9.
TEST(ParseMailbox, DecodesEncodedWordsFromTheCommonCharacterSets) {
  expectParses({
      {"=?utf-8?b?Wm/Dqw==?= <z@example.com>", "z@example.com", "Zoë"},
      {"=?utf-8?b?Wm/Dqw?= <z@example.com>", "z@example.com", "Zoë"},
      {"=?utf-8?q?Zo=c3=ab?= <z@example.com>", "z@example.com", "Zoë"},
      {"=?UTF-8*en?Q?Zo=C3=AB?= <z@example.com>", "z@example.com", "Zoë"},
      {"=?windows-1252?Q?=80_100?= <z@example.com>", "z@example.com", "€ 100"},
      {"=?CP1252?Q?=93q=94?= <z@example.com>", "z@example.com", "“q”"},
      {"=?windows-1251?B?z/Do4uXy?= <z@example.com>", "z@example.com", "Привет"},
      {"=?ISO-8859-15?Q?=A4?= <z@example.com>", "z@example.com", "€"},
      {"=?ISO-8859-2?Q?=A3=F3d=BC?= <z@example.com>", "z@example.com", "Łódź"},
      // A set that holds back its last character until the end of the text.
      {"=?windows-1258?Q?Vi=D2t?= <z@example.com>", "z@example.com", "V\u1ec9t"},
      // Between an encoded word and a comment or a plain word, one blank.
      {"=?UTF-8?Q?a?= (c) =?UTF-8?Q?b?= <z@example.com>", "z@example.com", "a b"},
      // An encoded word longer than the usual 75 characters still decodes.
      {"=?UTF-8?Q?" + std::string(200, 'x') + "?= <z@example.com>", "z@example.com",
       std::string(200, 'x')},
  });
}

TEST(ParseMailbox, KeepsAsWrittenWhatIsNoEncodedWordOrCannotBeDecoded) {
  expectParses({
      {"=?x-unknown?Q?abc?= <z@example.com>", "z@example.com", "=?x-unknown?Q?abc?="},
      {"=?US-ASCII?Q?caf=E9?= <z@example.com>", "z@example.com", "=?US-ASCII?Q?caf=E9?="},
      {"=?UTF-8?Q?=FF?= <z@example.com>", "z@example.com", "=?UTF-8?Q?=FF?="},
      {"=?UTF-8?Q?=F4=90=80=80?= <z@example.com>", "z@example.com", "=?UTF-8?Q?=F4=90=80=80?="},
      {"=?UTF-8?Q?=ED=A0=80?= <z@example.com>", "z@example.com", "=?UTF-8?Q?=ED=A0=80?="},
      {"=?UTF-16?B?AA?= <z@example.com>", "z@example.com", "=?UTF-16?B?AA?="},
      {"=?UTF-8?B?abcde?= <z@example.com>", "z@example.com", "=?UTF-8?B?abcde?="},
      {"=?UTF-8?B?ab=c?= <z@example.com>", "z@example.com", "=?UTF-8?B?ab=c?="},
      {"=?UTF-8?Q?a=Z1?= <z@example.com>", "z@example.com", "=?UTF-8?Q?a=Z1?="},
      {"=?UTF-8?Q?a=4?= <z@example.com>", "z@example.com", "=?UTF-8?Q?a=4?="},
      {"=?UTF-8?X?abc?= <z@example.com>", "z@example.com", "=?UTF-8?X?abc?="},
      {"=?UTF-8?Q??\x3d <z@example.com>", "z@example.com", "=?UTF-8?Q??\x3d"},
      {"=?*en?Q?a?= <z@example.com>", "z@example.com", "=?*en?Q?a?="},
      // The character set is a plain name: iconv's options are no part of it.
      {"=?UTF-8//IGNORE?Q?a=FFb?= <z@example.com>", "z@example.com", "=?UTF-8//IGNORE?Q?a=FFb?="},
      // Not set apart from its neighbours by blanks, or inside a quoted string.
      {"=?UTF-8?Q?a?=.b <z@example.com>", "z@example.com", "=?UTF-8?Q?a?=.b"},
      {"=?UTF-8?Q?a?=\"b\" <z@example.com>", "z@example.com", "=?UTF-8?Q?a?= b"},
      {"\"=?UTF-8?Q?a?=\" <z@example.com>", "z@example.com", "=?UTF-8?Q?a?="},
      // A word left as written keeps its blank to an encoded neighbour.
      {"=?UTF-8?Q?a?= =?x-unknown?Q?b?= <z@example.com>", "z@example.com", "a =?x-unknown?Q?b?="},
  });
}

TEST(ParseMailbox, SaysWhatIsWrong) {
  expectRefused({
      {"", "it is empty"},
      {" \t ", "it is empty"},
      {"(just a comment)", "it holds only a comment"},
      {"<>", "no address in the angle brackets"},
      {"Name < (c) >", "no address in the angle brackets"},
      {"john", "missing @ in the address"},
      {"<john>", "missing @ in the address"},
      {"John Smith", "no address after the name"},
      {"@example.com", "missing local part before @"},
      {"Name <@example.com>", "missing local part before @"},
      {"john@", "missing domain after @"},
      {"Name <john@>", "missing domain after @"},
      {"john@<x>", R"(unexpected "<" after @)"},
      {".john@example.com", "the local part starts with a dot"},
      {"john.@example.com", "the local part ends with a dot"},
      {"john..doe@example.com", "two dots in a row in the local part"},
      {"john@.example.com", "the domain starts with a dot"},
      {"john@example.com.", "the domain ends with a dot"},
      {"john@example..com", "two dots in a row in the domain"},
      {"\"\"@example.com", "the local part is empty"},
      {"x@[ ]", "the domain literal is empty"},
      {"x@[a[b]", R"(unexpected "[" in the domain literal)"},
      {"\"unterminated@example.com", "unterminated quoted string"},
      {"\"ends in a backslash\\", "unterminated quoted string"},
      {"a@example.com (unclosed", "unterminated comment"},
      {"a@example.com (nested (one)", "unterminated comment"},
      {"x@[1.2.3.4", "unterminated domain literal"},
      {"Name <a@example.com", "unclosed angle bracket"},
      {"Name <", "unclosed angle bracket"},
      {"a@example.com)", "unmatched \")\""},
      {"a@example.com b@example.com", "a second address follows"},
      {"a@example.com, b@example.com", "a second address follows"},
      {"Ann <a@example.com>, Bob <b@example.com>", "a second address follows"},
      {"Ann <a@example.com> <b@example.com>", "a second address follows"},
      {"a@example.com x", R"(unexpected "x" after the address)"},
      {"Name <a@example.com> junk", R"(unexpected "junk" after the address)"},
      {"a@example.com,", R"(unexpected "," after the address)"},
      {"a@[1.2.3.4].com", R"(unexpected "." after the address)"},
      {"a@b@example.com", "a second @ in the address"},
      {"<a@b@example.com>", "a second @ in the address"},
      {"<a@example.com c>", R"(unexpected "c" in the address)"},
      {"<a:b@example.com>", R"(unexpected ":" in the address)"},
      {"Smith, John <js@example.com>",
       R"(unexpected "," in the name; put the name in double quotes)"},
      {"John Smith john@example.com", "a name needs the address in angle brackets"},
      {"john smith@example.com", "a name needs the address in angle brackets"},
      {". John <j@example.com>", "a name can't start with a dot; put it in double quotes"},
      {",a@example.com", R"(unexpected ",")"},
      {"\\a@example.com", R"(unexpected "\\")"},
      {"\xff@example.com", "invalid UTF-8"},
      {"Jos\xc3 <j@example.com>", "invalid UTF-8"},
      {"\xed\xa0\x80@example.com", "invalid UTF-8"},
      {"a@example.com\n", "unexpected line break"},
      {"a@example.com\r\n", "unexpected line break"},
      {"Name\n<a@example.com>", "unexpected line break"},
      {"a\x01@example.com", R"(unexpected "\x01")"},
      {"\"a\x7f\"@example.com", R"(unexpected "\x7f")"},
      {"a@example.com (\x1b[31m)", R"(unexpected "\x1b")"},
      {"a@example.com\0"s, R"(unexpected "\x00")"},
      {"=?UTF-8?Q?Eve=0D=0ABcc=3A_x?= <e@example.com>",
       R"(the encoded word "=?UTF-8?Q?Eve=0D=0ABcc=3A_x?=" holds a control character)"},
  });
}

// Every prefix of a valid mailbox is read from a buffer of its own size, so that a read past
// the end shows under the address sanitizer; each must parse or fail, never crash.
TEST(ParseMailbox, ReadsNoFurtherThanTheText) {
  // Chosen so that the cuts fall inside many constructs: comments, an escape, encoded words, a
  // quoted local part, a domain literal, a character of several bytes and a folded line.
  const std::vector<std::string> inputs = {
      R"(Pete(A nice \) chap) <pete(his account)@silly.test(his host)>)",
      "=?ISO-8859-1?Q?Andr=E9?= \"P. \\\"Q\\\"\" <\"x y\"@[IPv6:::1]> (c (d))",
      "José =?utf-8?b?Wm/Dqw==?= <用户@例子.广告>\r\n (end)",
  };
  for (const auto& input : inputs) {
    // Runs from the empty text up to and including the full one, hence <=. At length 0 the buffer
    // may have a null data pointer, which a string_view of size 0 allows.
    for (size_t length = 0; length <= input.size(); ++length) {
      // A view into input itself would hide an overrun, since the bytes after the cut and the
      // closing zero can be read there. The vector has neither.
      std::vector<char> buffer(input.begin(), input.begin() + static_cast<ptrdiff_t>(length));
      auto box = parseMailbox(std::string_view(buffer.data(), buffer.size()));
      // Shorter texts may parse as well, such as the second input cut just after its >, so nothing
      // is asserted about them.
      if (length == input.size()) {
        EXPECT_TRUE(box.has_value()) << input;
      }
    }
  }
}

// One stack frame for each open parenthesis would exhaust a usual stack at this depth, so the
// nesting has to be counted rather than followed by calls.
TEST(ParseMailbox, DeepNestingAndLongTextsAreReadWithoutRecursion) {
  const size_t depth = 200000;
  auto nested = parseMailbox("a@example.com " + std::string(depth, '(') + std::string(depth, ')'));
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->address, "a@example.com");

  // A long run of adjacent encoded words, each followed by a blank that must not reach the name.
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "=?UTF-8?Q?ab?= ";
  auto many = parseMailbox(words + "<a@example.com>");
  ASSERT_TRUE(many.has_value()) << many.error();
  // 20000 words of two letters give 40000 bytes. If the blanks between them were kept, the size
  // would be 59999.
  EXPECT_EQ(many->name.size(), 40000u);
}

// Only a text that every reader takes for the same one mailbox is a plain address.
TEST(IsPlainAddress, IsOneBareAddressWithNothingAroundIt) {
  // Local to this test, because isPlainAddress answers with a plain bool and has no parts or
  // message to compare.
  struct Case {
    std::string text;
    bool plain;
  };
  // Stricter than parseMailbox, which accepts a name in front, a quoted local part and a domain
  // literal; here these are false. The two sides of the @ have different rules: a slash is fine in
  // o'brien/x=y but not in example.com/x. Letters beyond ASCII pass on both sides, while an
  // underscore in the domain doesn't.
  const std::vector<Case> cases = {
      {"ana@example.com", true},
      {"ana.lima+tag@mail.example-1.com", true},
      {"o'brien/x=y@example.com", true},
      {"josé@bücher.example", true},
      {"bob@evil.example@example.net", false},
      {"bob@evil.example,x@example.net", false},
      {"bob@evil.example(x)@example.net", false},
      {"HTTPS://evil.example/x@example.net", false},
      {"Ana <ana@example.com>", false},
      {"\"a b\"@example.com", false},
      {"ana@[192.0.2.1]", false},
      {"ana@example.com.", false},
      {"ana@exa_mple.com", false},
      {"ana@example.com/x", false},
      {".ana@example.com", false},
      {"a..na@example.com", false},
      {"ana @example.com", false},
      {"ana@", false},
      {"@example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // EXPECT rather than ASSERT, so that one wrong row doesn't hide the others.
    EXPECT_EQ(isPlainAddress(c.text), c.plain);
  }
}

}  // namespace
}  // namespace odx::mail
