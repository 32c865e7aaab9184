/*
 * Checks the text and JSON output helpers by writing to string streams and comparing the exact
 * text. OK, Line and Columns must show control characters as visible escapes, and a grid holds its
 * rows until Flush. The JSON tests cover raw text, whose tokens and key order must survive
 * reindenting, and parsed values, whose keys come out sorted. Raw text that is not valid JSON must
 * give an error and leave the stream empty.
 */
#include "textout/textout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsontext/jsontext.h"

namespace odx::textout {
namespace {

TEST(TextoutTest, OKLineInTextModeOnly) {
  std::ostringstream out;
  OK(out, false, "deleted {}", "info@example.com");
  // Without arguments the message is printed as it stands, so neither {} nor the percent signs act
  // as placeholders.
  OK(out, false, std::string_view("100% {} %s %d"));
  EXPECT_EQ(out.str(), "OK: deleted info@example.com\nOK: 100% {} %s %d\n");

  std::ostringstream silent;
  OK(silent, true, "deleted {}", "info@example.com");
  OK(silent, true, "saved");
  EXPECT_EQ(silent.str(), "");
}

TEST(TextoutTest, GridPadsAllButTheLastColumnAndWritesOnFlush) {
  std::ostringstream out;
  Grid grid = Columns(out, {"ID", "ADDRESS", "STATE"});
  grid.Row({"a", "x@example.com", "active"});
  // The é is two bytes but counts as one character, so both addresses are 13 wide and STATE starts
  // 16 characters after ADDRESS. The empty last cell leaves the three padding spaces at the end of
  // the line.
  grid.Row({"abcdef", "é@example.com", ""});
  EXPECT_EQ(out.str(), "");
  grid.Flush();
  EXPECT_EQ(out.str(),
            "ID       ADDRESS         STATE\n"
            "a        x@example.com   active\n"
            "abcdef   é@example.com   \n");
}

TEST(TextoutTest, MovedGridKeepsItsRows) {
  std::ostringstream out;
  Grid first = Columns(out, {"A", "B"});
  first.Row({"long", "x"});
  // The header and the row not yet written must move along: long makes the first column 4 + 3 wide
  // for the row added after the move too.
  Grid second = std::move(first);
  second.Row({"s", "y"});
  second.Flush();
  EXPECT_EQ(out.str(), "A      B\nlong   x\ns      y\n");
}

// A name from the service with an escape sequence that clears the screen, a carriage return
// that would let the rest overwrite the line, a right-to-left override and a tab.
const std::string hostileName =
    "\x1b[2Jev\ril\xe2\x80\xae"
    "moc\tx";
const std::string shownName = R"(\x1b[2Jev\ril\u202emoc\tx)";

TEST(TextoutTest, HostileTextIsShownEscapedInOKLinesLinesAndTables) {
  std::ostringstream out;
  OK(out, false, "deleted {}", hostileName);
  OK(out, false, hostileName);
  Line(out, "Guide for {}", hostileName);
  // The cell keeps its tab inside and is as wide as its visible form.
  Grid grid = Columns(out, {"NAME", "STATE"});
  // The escaped name shows 25 characters, which makes the column 28 wide: NAME is followed by 24
  // spaces and the a below by 27.
  grid.Row({hostileName, "active"});
  grid.Row({"a", "\u202e"});
  grid.Flush();
  EXPECT_EQ(out.str(), "OK: deleted " + shownName + "\nOK: " + shownName + "\nGuide for " +
                           shownName + "\n" + "NAME" + std::string(24, ' ') + "STATE\n" +  //
                           shownName + "   active\n" + "a" + std::string(27, ' ') + "\\u202e\n");
}

struct RawCase {
  const char* name;
  std::vector<std::string> items;
  std::string want;
};

TEST(PrintRaw, ReindentsAndKeepsTokensExactly) {
  std::ostringstream out;
  // The number must stay 1.0, b must stay ahead of a, and <x> is not escaped, unlike in Indented.
  // Empty containers stay closed up on one line.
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

TEST(TextoutTest, IndentedRawItemsKeepTheirTokensAndEscapeHTML) {
  const std::vector<RawCase> cases = {
      {"no items", {}, "[]\n"},
      {"one item, key order kept",
       {R"( {"z" : 1.0, "a":"<b>&", "e":"\u00e9", "n":[]} )"},
       "[\n  {\n    \"z\": 1.0,\n    \"a\": \"\\u003cb\\u003e\\u0026\",\n    \"e\": \"\\u00e9\",\n"
       "    \"n\": []\n  }\n]\n"},
      {"several items",
       {"1e5", "\"a\xe2\x80\xa8\"", "{}"},
       "[\n  1e5,\n  \"a\\u2028\",\n  {}\n]\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto written = Indented(out, c.items);
    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().text();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(TextoutTest, IndentedRawItemsFailWholeOnABadItem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "failed to format output: unexpected end of JSON input"},
      {"{} x", "failed to format output: invalid character 'x' after top-level value"},
      {"[1,]", "failed to format output: invalid character ']' looking for beginning of value"},
  };
  for (const auto& [bad, error] : cases) {
    std::ostringstream out;
    // The valid item comes first, so if items were written before all were checked, its text would
    // be left in out.
    auto written = Indented(out, std::vector<std::string>{"{\"ok\":true}", bad});
    ASSERT_FALSE(written.has_value()) << bad;
    EXPECT_EQ(written.error().text(), error);
    EXPECT_EQ(out.str(), "") << bad;
  }
}

TEST(TextoutTest, LessThanSurvivesReindentingButIsEscapedByIndented) {
  const std::string answer = R"({"subject":"a < b"})";
  // Reindenting alone leaves the < as it is, which shows that the escape in the second half of the
  // test is added by Indented.
  EXPECT_EQ(jsontext::indent(answer, "", "  ").value(), "{\n  \"subject\": \"a < b\"\n}");
  std::ostringstream out;
  ASSERT_TRUE(Indented(out, std::vector<std::string>{answer}).has_value());
  EXPECT_EQ(out.str(), "[\n  {\n    \"subject\": \"a \\u003c b\"\n  }\n]\n");
}

TEST(TextoutTest, IndentedValueSortsKeysAndEscapes) {
  // The value of big is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would change its last digit. The literal under bad is split because b is a hex digit and would
  // otherwise be read as part of \xff; that invalid byte comes out as U+FFFD, the bytes ef bf bd.
  const nlohmann::json value = {
      {"password", "p<w>&d"},
      {"count", 3},
      {"big", 9007199254740993LL},
      {"list", nlohmann::json::array({1, "\n\x01", "\xe2\x80\xa9"})},
      {"empty", nlohmann::json::object()},
      {"bad",
       "a\xff"
       "b"},
  };
  std::ostringstream out;
  auto written = Indented(out, value);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"bad\": \"a\xef\xbf\xbd"
            "b\",\n"
            "  \"big\": 9007199254740993,\n"
            "  \"count\": 3,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"\\n\\u0001\",\n"
            "    \"\\u2029\"\n"
            "  ],\n"
            "  \"password\": \"p\\u003cw\\u003e\\u0026d\"\n"
            "}\n");

  // An empty array prints as [] on one line, just as an empty list of raw items does.
  std::ostringstream empty;
  ASSERT_TRUE(Indented(empty, nlohmann::json::array()).has_value());
  EXPECT_EQ(empty.str(), "[]\n");
}

}  // namespace
}  // namespace odx::textout
