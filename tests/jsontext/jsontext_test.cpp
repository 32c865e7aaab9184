/*
 * Pins down a JSON text library that works on bytes: it checks the grammar, lays text out anew,
 * escapes characters, sorts keys and hands out members or elements, while numbers and other tokens
 * stay as written. validate sets the standard: the other functions are expected to fail on bad
 * text with the same messages. The tests run over tables of inputs and exact results, and the last
 * one puts validate, indent and compact through a folder of sample files, where the file name
 * tells whether the text must pass.
 */
#include "jsontext/jsontext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/utf8.h"
#include "testlib/files.h"

namespace odx::jsontext {
namespace {

using namespace std::string_literals;

// The message is compared whole, so a case fixes both the wording and the character the parser
// stopped at.
struct ErrorCase {
  std::string input;
  std::string error;
};

TEST(Validate, ReportsWhatWentWrongAndWhere) {
  // Text that ends too early gives one message wherever it ends. Otherwise the first character
  // that can't continue is named, and the state decides the wording: in "[01]" the number ends at
  // 0 and the 1 is refused after an array element, in "01" after a top-level value. A byte above
  // 0x7f is named as the code point of that number: 0xef prints as U+00EF, which is c3 af in
  // UTF-8. The s suffix on one literal keeps the bytes after its zero byte.
  const std::vector<ErrorCase> cases = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {R"("\u12)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"[\"a\"\0]"s, R"(invalid character '\x00' after array element)"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
      {"\"a\x1f\"", R"(invalid character '\x1f' in string literal)"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\'")", R"(invalid character '\'' in string escape code)"},
      {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-2", "invalid character '-' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nuL", "invalid character 'L' in literal null (expecting 'l')"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"01", "invalid character '1' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"[]]", "invalid character ']' after top-level value"},
      {"null\v", R"(invalid character '\v' after top-level value)"},
  };
  for (const auto& c : cases) {
    auto got = validate(c.input);
    ASSERT_FALSE(got.has_value()) << "accepted: " << c.input;
    EXPECT_EQ(got.error(), c.error) << "input: " << c.input;
  }
}

TEST(Validate, AcceptsOneValueWithWhiteSpaceAround) {
  // The edges of what passes: a negative zero with an exponent, an empty key, and in strings a raw
  // 0x7f or bytes that are not UTF-8. Of the control characters, only those below 0x20 must be
  // escaped there.
  for (const std::string input :
       {"0", "-0.0e-0", "1E+2", " \t\r\n{}\n", "\"\"", R"("\"\\\/\b\f\n\r\t\u00E9")",
        "[true,false,null]", "\"\x7f\xff\xfe\"", R"({"":{"":[[]]}})"}) {
    EXPECT_TRUE(validate(input).has_value()) << input;
  }
}

TEST(Validate, NestingIsLimitedWithoutExhaustingTheStack) {
  // Exactly 10000 open brackets at once still pass; 10001 fail, though the brackets match up.
  const std::string limit = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(validate(limit).has_value());

  const std::string over = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(validate(over).error(), "exceeded max depth");

  // Far deeper than any recursive parser's stack could take; it must fail cleanly.
  const std::string deep(100000, '[');
  EXPECT_EQ(validate(deep).error(), "exceeded max depth");
  EXPECT_EQ(indent(deep, "", "  ").error(), "exceeded max depth");
  EXPECT_EQ(compact(deep, false).error(), "exceeded max depth");
  // Objects count towards the same limit as arrays. The text never closes what it opens, so the
  // error also shows that the depth is checked while reading, before the end of input is reached.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"a":)";
    return s;
  }();
  EXPECT_EQ(validate(objects).error(), "exceeded max depth");
}

// prefix starts each line but the first, and unit follows it once per level of nesting: with ">"
// and a tab, the key two levels deep comes out as ">", two tabs and the key.
struct IndentCase {
  std::string input;
  std::string prefix;
  std::string unit;
  std::string want;
};

TEST(Indent, LaysOutTokensUnchanged) {
  const std::vector<IndentCase> cases = {
      {R"({"a":1,"b":[1,2],"c":{},"d":[]})", "", "  ",
       "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": []\n}"},
      {R"([1,{"k":true}])", ">", "\t", "[\n>\t1,\n>\t{\n>\t\t\"k\": true\n>\t}\n>]"},
      // White space before the value goes, white space after it stays as it was.
      {" \n [ 1 , 2 ] \n\t", "", "  ", "[\n  1,\n  2\n] \n\t"},
      {"{ \n }", "", "  ", "{}"},
      {"[\t]", "", "  ", "[]"},
      {"[[],{}]", "", " ", "[\n [],\n {}\n]"},
      {"12 ", "", "  ", "12 "},
      {"\"x\"\n", "", "  ", "\"x\"\n"},
      // Numbers, escapes and key order are copied byte for byte.
      {R"({"z":1.0,"a":1e5,"E":-0.5E-3,"s":"\u00e9\/<>&","t":"é \" : , { ["})", "", "  ",
       "{\n  \"z\": 1.0,\n  \"a\": 1e5,\n  \"E\": -0.5E-3,\n  \"s\": \"\\u00e9\\/<>&\",\n"
       "  \"t\": \"é \\\" : , { [\"\n}"},
      // Invalid UTF-8 from the service is passed on, not refused.
      {"[\"\xff\xc0\"]", "", "  ", "[\n  \"\xff\xc0\"\n]"},
  };
  for (const auto& c : cases) {
    auto got = indent(c.input, c.prefix, c.unit);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
    EXPECT_EQ(*got, c.want) << "input: " << c.input;
  }
}

TEST(Indent, FailsWholeOnBadInput) {
  // Each input but the empty one starts well, so the error may come after output was begun. The
  // caller still gets the error alone, the same one validate gives.
  for (const std::string input : {"", "[1,2", "[1,2] x", "{\"a\":1}}"}) {
    auto got = indent(input, "", "  ");
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error(), validate(input).error());
  }
}

struct CompactCase {
  std::string input;
  bool escapeHTML;
  std::string want;
};

TEST(Compact, DropsWhiteSpaceOutsideStringsAndEscapesForHTML) {
  const std::vector<CompactCase> cases = {
      {"{ \"a b\" : [ 1 , \" c \" ] }\n", false, R"({"a b":[1," c "]})"},
      {"\t1.50 ", false, "1.50"},
      {R"(["<a&b>","\u003c"])", false, R"(["<a&b>","\u003c"])"},
      {R"(["<a&b>","\u003c"])", true, R"(["\u003ca\u0026b\u003e","\u003c"])"},
      {"\"a\xe2\x80\xa8"
       "b\xe2\x80\xa9\"",
       true, R"("a\u2028b\u2029")"},
      {"\"a\xe2\x80\xa8\"", false, "\"a\xe2\x80\xa8\""},
      // Other three-byte characters that share the lead bytes are not separators.
      {"\"\xe2\x80\xaa\xe2\x80\x94\"", true, "\"\xe2\x80\xaa\xe2\x80\x94\""},
  };
  for (const auto& c : cases) {
    auto got = compact(c.input, c.escapeHTML);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
    EXPECT_EQ(*got, c.want) << "input: " << c.input;
  }
  EXPECT_EQ(compact("[1] [2]", true).error(), "invalid character '[' after top-level value");
  EXPECT_EQ(compact("  ", false).error(), "unexpected end of JSON input");
}

// Hidden characters inside strings become \u escapes, one beyond the first plane a surrogate
// pair; the value a reader decodes stays the same, and nothing outside strings changes.
TEST(Escape, WritesHiddenCharactersAsEscapesAndKeepsTheValue) {
  struct Case {
    std::string input, want;
  };
  const std::vector<Case> cases = {
      {"{\n  \"subject\": \"Invoice\u202e fdp.exe\"\n}\n",
       "{\n  \"subject\": \"Invoice\\u202e fdp.exe\"\n}\n"},
      {"[\"tag\U000E0001\U000E0041\U000E007F\"]", R"(["tag\udb40\udc01\udb40\udc41\udb40\udc7f"])"},
      {"\"\u061c\u200b\u200f\u2028\u2029\u2066\ufeff\x7f\u009b\"",
       R"("\u061c\u200b\u200f\u2028\u2029\u2066\ufeff\u007f\u009b")"},
      {"\"pay\u00adpal\U0001BCA0\U0001D17A\"", R"("pay\u00adpal\ud82f\udca0\ud834\udd7a")"},
      // In keys too; what is written as an escape already, and what is seen, stays as it is.
      {"{\"k\u200b\": \"\\u202e \u00e9 \U0001F600 <&>\"}",
       "{\"k\\u200b\": \"\\u202e \u00e9 \U0001F600 <&>\"}"},
      // A byte that is not UTF-8 is copied, and so is the character after it.
      {"\"\xff\xe2\x80\xae\xe2\x80\"", "\"\xff\\u202e\xe2\x80\""},
      {"\t 12 ", "\t 12 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = escape(c.input, {.hidden = true});
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
    // nlohmann's parser refuses text that is not UTF-8, so the decoded values are compared only
    // where it can read both.
    if (isValidUtf8(c.input)) {
      EXPECT_EQ(nlohmann::json::parse(*got), nlohmann::json::parse(c.input));
    }
  }
  EXPECT_EQ(escape("\"<\u2028\u202e\"", {.html = true}).value(), R"("\u003c\u2028)"
                                                                 "\u202e\"");
  EXPECT_EQ(escape("[\"\u202e\"", {.hidden = true}).error(), "unexpected end of JSON input");
}

// A piece that ends inside a character leaves that character for the next piece.
TEST(Escape, PiecesMayCutACharacterInTwo) {
  const std::string text = "[\"a\u202eb\U000E0041\"]";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string out;
    const size_t taken = appendEscaped(out, text.substr(0, cut), {.hidden = true});
    EXPECT_LE(taken, cut);
    // A UTF-8 character has at most four bytes, so at most three can be held back. U+E0041 fills
    // bytes 7 to 10 here: a cut at 10 takes 7 and leaves 3.
    EXPECT_GE(taken + 3, cut);
    // The inner call runs first and adds the rest to out; its count, added to taken, is where the
    // unread bytes start. Since the text ends with a whole character, nothing is left for append
    // to add.
    out.append(text.substr(taken + appendEscaped(out, text.substr(taken), {.hidden = true})));
    EXPECT_EQ(out, R"(["a\u202eb\udb40\udc41"])");
  }
}

TEST(ObjectMembers, DecodesKeysAndKeepsRawValues) {
  // The keys cover simple escapes, a surrogate pair that joins into one four-byte character, lone
  // surrogates that each become U+FFFD, and a raw byte 0xff that is kept. The text is a named
  // string because the values found are views into it, and it has to outlive them.
  const std::string text =
      " {\"id\" : \"al_1\" , \"n\":1.50,\"nested\":{\"a\":[1,{\"b\":2}]},\"list\":[ ],"
      "\"esc\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\":null,\"lone\\ud800x\\udc00\":true,"
      "\"raw\xff\":-1e3 } ";
  auto got = objectMembers(text);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Values keep their source form: the quotes stay on "al_1", 1.50 keeps its zero and "[ ]" its
  // inner blank; only the white space around a value goes.
  const std::vector<Member> want = {
      {"id", R"("al_1")"},
      {"n", "1.50"},
      {"nested", R"({"a":[1,{"b":2}]})"},
      {"list", "[ ]"},
      {"esc\"\\/\n\xc3\xa9\xf0\x9f\x98\x80", "null"},
      {"lone\xef\xbf\xbdx\xef\xbf\xbd", "true"},
      {"raw\xff", "-1e3"},
  };
  EXPECT_EQ(*got, want);
  for (const auto& [key, value] : *got) {
    // Views into the caller's text, not copies.
    EXPECT_GE(value.data(), text.data()) << key;
    EXPECT_LE(value.data() + value.size(), text.data() + text.size()) << key;
  }
}

// A repeated key is neither merged nor refused: both members come out in text order, and the
// caller decides which counts. sortKeys differs, keeping the last.
TEST(ObjectMembers, KeepsDuplicatesInOrderAndHandlesEmpty) {
  auto dup = objectMembers(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(*dup, (std::vector<Member>{{"a", "1"}, {"a", "2"}}));
  auto empty = objectMembers("{ }");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(MemberReaders, RefuseTheWrongKindOrBadJSON) {
  const std::vector<ErrorCase> objectCases = {
      {"[1]", "expected an object, found an array"},
      {" \"s\"", "expected an object, found a string"},
      {"-1", "expected an object, found a number"},
      {"null", "expected an object, found null"},
      {"", "unexpected end of JSON input"},
      {R"({"a":1})"
       "x",
       "invalid character 'x' after top-level value"},
  };
  for (const auto& c : objectCases) {
    auto got = objectMembers(c.input);
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error(), c.error);
  }
  const std::vector<ErrorCase> arrayCases = {
      {"{}", "expected an array, found an object"},
      {"true", "expected an array, found a boolean"},
      {"[1,", "unexpected end of JSON input"},
  };
  for (const auto& c : arrayCases) {
    auto got = arrayElements(c.input);
    ASSERT_FALSE(got.has_value()) << c.input;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(ArrayElements, ReturnsRawElements) {
  // A comma or bracket inside a string or a nested value must not end an element: "x,y]" is one.
  // White space around elements goes, the blank inside [[ ]] stays.
  const std::string text = "[ {\"a\":[1,2]} ,\"x,y]\" ,3,[],[[ ]] ,0.0e1\n]";
  auto got = arrayElements(text);
  ASSERT_TRUE(got.has_value()) << got.error();
  const std::vector<std::string_view> want = {R"({"a":[1,2]})", R"("x,y]")", "3", "[]",
                                              "[[ ]]",          "0.0e1"};
  EXPECT_EQ(*got, want);
  auto empty = arrayElements("[\n]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Writes what walk tells of as a line of words: {, }, [, ], key=..., str=..., lit=....
class Recorder : public Visitor {
 public:
  std::string trace;
  void beginObject() override { trace += "{ "; }
  void endObject() override { trace += "} "; }
  void beginArray() override { trace += "[ "; }
  void endArray() override { trace += "] "; }
  void key(std::string key) override { trace += "key=" + key + " "; }
  void string(std::string value) override { trace += "str=" + value + " "; }
  void literal(std::string_view token) override { trace += "lit=" + std::string(token) + " "; }
};

TEST(Walk, TellsEachPartInOrderWithStringsDecodedAndOtherBytesKept) {
  // Commas and colons are not told of. The \n in the value of c is an escape in the text and a
  // real line break in the trace; the raw byte 0xe9 is passed on as it is, while the escaped lone
  // surrogate becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"( {"a" : [1, -2.5e3 ,true,null], "b\u00e9":{}, "c":"x\ny"} )",
       "{ key=a [ lit=1 lit=-2.5e3 lit=true lit=null ] key=b\u00e9 { } key=c str=x\ny } "},
      {"[\"caf\xe9\",\"\\ud800\",[]]", "[ str=caf\xe9 str=\uFFFD [ ] ] "},
      {"7", "lit=7 "},
      {R"("only")", "str=only "},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Recorder recorder;
    auto walked = walk(text, recorder);
    ASSERT_TRUE(walked.has_value()) << walked.error();
    EXPECT_EQ(recorder.trace, want);
  }
  for (std::string_view bad : {"[1,", "{\"a\" 1}", "[1] 2"}) {
    SCOPED_TRACE(bad);
    Recorder recorder;
    auto walked = walk(bad, recorder);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error(), validate(bad).error());
  }
}

// The parsing cases of JSONTestSuite, kept beside this test (json-test-suite/README.md).
TEST(SortKeys, SortsEveryObjectAndKeepsEveryToken) {
  const std::pair<std::string, std::string> cases[] = {
      {R"( {"b": 1E2, "a": {"z": -0, "y": [{"d": 1, "c": "\u00e9"}]}} )",
       R"({"a":{"y":[{"c":"\u00e9","d":1}],"z":-0},"b":1E2})"},
      // Keys compare as decoded: "\u0061" is "a", and of a repeated key the last one counts.
      {R"({"b": 1, "\u0061": 2, "b": 3})", R"({"\u0061":2,"b":3})"},
      {R"([3, {}, [], "x"])", R"([3,{},[],"x"])"},
      {"null", "null"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    auto sorted = sortKeys(input);
    ASSERT_TRUE(sorted) << sorted.error();
    EXPECT_EQ(*sorted, want);
  }
  EXPECT_EQ(sortKeys("{").error(), "unexpected end of JSON input");
  // One level past maxSortDepth gets a message of its own, not validate's about max depth; exactly
  // maxSortDepth levels still sort.
  const std::string deep = std::string(maxSortDepth + 1, '[') + std::string(maxSortDepth + 1, ']');
  EXPECT_EQ(sortKeys(deep).error(), "nested too deeply to sort its keys");
  const std::string deepest = std::string(maxSortDepth, '[') + std::string(maxSortDepth, ']');
  EXPECT_TRUE(sortKeys(deepest).has_value());
}

TEST(Corpus, AgreesWithTheTestSuite) {
  const std::filesystem::path folder = std::filesystem::path(ODX_SOURCE_DIR) / "tests" /
                                       "jsontext" / "json-test-suite" / "test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(folder))
      << "the JSON test suite is missing: " << folder;
  // The implementation-defined cases: the grammar is checked on bytes, so huge numbers,
  // lone surrogate escapes and invalid UTF-8 inside strings pass (the text is passed on as
  // it is); text that is not UTF-8 at all, or starts with a byte order mark, is refused.
  const std::set<std::string> refusedImplementationCases = {
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "i_structure_UTF-8_BOM_empty_object.json",
  };
  // Counted because a folder without .json files would otherwise pass with nothing checked.
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = testlib::readFile(entry.path());
    const auto valid = validate(text);
    ++seen;
    // The first letter is the suite's verdict: y_ must pass, and i_ passes unless listed above.
    // Whatever remains, n_ files among it, must be refused by validate, indent and compact alike.
    if (name.starts_with("y_") ||
        (name.starts_with("i_") && !refusedImplementationCases.contains(name))) {
      ASSERT_TRUE(valid.has_value()) << name << ": " << valid.error();
      // Re-indenting changes white space only.
      auto indented = indent(text, "", "  ");
      ASSERT_TRUE(indented.has_value()) << name;
      // Compacting removes the white space that indent added, so both sides agree byte for byte if
      // indent left every token alone.
      EXPECT_EQ(compact(*indented, false), compact(text, false)) << name;
      EXPECT_EQ(compact(*indented, true), compact(text, true)) << name;
    } else {
      ASSERT_FALSE(valid.has_value()) << name << " was accepted";
      EXPECT_FALSE(valid.error().empty()) << name;
      EXPECT_FALSE(indent(text, "", "  ").has_value()) << name;
      EXPECT_FALSE(compact(text, true).has_value()) << name;
    }
  }
  EXPECT_GT(seen, 0u) << "no .json files in " << folder;
}

}  // namespace
}  // namespace odx::jsontext
