/*
 * Checks two functions that work as a pair: checkArguments compares a call's arguments with a
 * tool's input schema, and unsupportedInSchema tells whether a schema uses only what that
 * comparison understands. Both return an optional text, where no value means nothing is wrong. The
 * tests are mostly tables of JSON text and the exact message expected, so a change of wording,
 * order or path format shows up here. The larger schema at the top serves as the rule for most
 * argument checks and is itself run through the schema check.
 */
#include "mcp/schema.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace odx::mcp {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Shaped like a tool input: a required text, a required list that also takes null, an
// optional boolean that also takes null, a boolean, an integer and a table of texts.
const ordered_json kInput = ordered_json::parse(R"({
  "type": "object",
  "properties": {
    "address": {"type": "string", "description": "the alias in full"},
    "to": {"type": ["null", "array"], "items": {"type": "string"}},
    "important_only": {"type": ["null", "boolean"]},
    "needs_dns": {"type": "boolean"},
    "last": {"type": "integer"},
    "data": {"type": "object", "additionalProperties": {"type": "string"}}
  },
  "required": ["address", "to"],
  "additionalProperties": false
})");

// One row of a table. The last test reuses it with a schema, not arguments, in the first field.
struct Case {
  std::string arguments;
  std::string reason;  // empty: the arguments pass
};

// Problems are joined with "; " into one text. A path is written like a JSON Pointer without its
// leading slash: list items count from 0, so the 3 in ["b",3,null] is at to/1, and within a name
// "~" becomes "~0" and "/" becomes "~1", which turns a/b~c under data into data/a~1b~0c.
TEST(CheckArguments, PassesOrNamesEveryProblemWithItsPath) {
  const std::vector<Case> cases = {
      {R"({"address":"a@example.com","to":["b@example.net"]})", ""},
      {R"({"address":"a@example.com","to":null})", ""},
      {R"({"address":"","to":[],"important_only":null,"needs_dns":false,"last":0,"data":{}})", ""},
      {R"({"address":"a","to":[],"important_only":false,"data":{"name":"Ann"}})", ""},
      // Missing, in the order the schema requires them.
      {R"({"to":[]})", R"(missing property "address")"},
      {R"({})", R"(missing property "address"; missing property "to")"},
      // Mistyped.
      {R"({"address":5,"to":[]})", R"(property "address": expected string, got integer)"},
      {R"({"address":null,"to":[]})", R"(property "address": expected string, got null)"},
      {R"({"address":"a","to":"b@example.net"})",
       R"(property "to": expected array or null, got string)"},
      {R"({"address":"a","to":["b",3,null]})",
       R"(property "to/1": expected string, got integer; property "to/2": expected string, got null)"},
      {R"({"address":"a","to":[],"important_only":"yes"})",
       R"(property "important_only": expected boolean or null, got string)"},
      {R"({"address":"a","to":[],"needs_dns":null})",
       R"(property "needs_dns": expected boolean, got null)"},
      {R"({"address":"a","to":[],"data":[]})", R"(property "data": expected object, got array)"},
      {R"({"address":"a","to":[],"data":{"a/b~c":1}})",
       R"(property "data/a~1b~0c": expected string, got integer)"},
      // Unknown, escaped as a quoted text is.
      {R"({"address":"a","to":[],"mode":"hold"})", R"(unexpected property "mode")"},
      {R"({"address":"a","to":[],"a\"b\n":1})", R"(unexpected property "a\"b\n")"},
      // Every kind of problem at once: missing first, then the declared properties in the
      // schema's order, then the unknown ones.
      {R"({"zz":1,"last":"3","to":{},"aa":2})",
       R"(missing property "address"; property "to": expected array or null, got object; property "last": expected integer, got string; unexpected property "aa"; unexpected property "zz")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The arguments are parsed as json, which sorts its keys, while the schema is ordered_json,
    // which keeps them as written. That is why zz before aa in the input is reported as aa, then
    // zz, but "to" comes before "last" as in the schema.
    auto reason = checkArguments(json::parse(c.arguments), kInput);
    EXPECT_EQ(reason.value_or(""), c.reason);
  }
}

// The value counts, not the spelling: 3.0 and -2.5e1 (-25) pass. Plain integers are accepted up to
// both ends of int64, and one step past either end fails. For numbers the parser holds as a double
// the bound is tighter: 9007199254740992.0, which is 2^53, passes, while 9007199254740994.0 fails
// although a double holds it exactly.
TEST(CheckArguments, AnIntegerIsAWholeNumberReadExactlyAsInt64) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0", true},
      {"-7", true},
      {"3.0", true},
      {"-2.5e1", true},
      {"1e2", true},
      {"3.5", false},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"18446744073709551615", false},
      {"-9223372036854775809", false},
      {"1e20", false},
      {"9007199254740992.0", true},
      {"9007199254740994.0", false},
      {"\"3\"", false},
      {"true", false},
  };
  for (const auto& [number, integer] : cases) {
    SCOPED_TRACE(number);
    // The number is pasted in as raw text, so the JSON parser decides whether it becomes a signed,
    // unsigned or floating value, or the string in the "3" row.
    auto reason =
        checkArguments(json::parse(R"({"address":"a","to":[],"last":)" + number + "}"), kInput);
    EXPECT_EQ(!reason.has_value(), integer) << reason.value_or("");
  }
  // A fraction is reported as "number", so the message tells 2.5 apart from an integer.
  EXPECT_EQ(checkArguments(json::parse(R"({"address":"a","to":[],"last":2.5})"), kInput),
            R"(property "last": expected integer, got number)");
}

// Leaving the keyword out opens the object to other names with values of any shape, but declared
// properties are still checked. When the arguments as a whole are not an object, the message has
// no property prefix, since there is no path to give.
TEST(CheckArguments, WithoutAdditionalPropertiesFalseUnknownPropertiesPass) {
  auto open = ordered_json::parse(R"({"type":"object","properties":{"a":{"type":"string"}}})");
  EXPECT_EQ(checkArguments(json::parse(R"({"b":[1,{}]})"), open), std::nullopt);
  EXPECT_EQ(checkArguments(json::parse(R"({"a":1})"), open),
            R"(property "a": expected string, got integer)");
  EXPECT_EQ(checkArguments(json::parse("[]"), open), "expected object, got array");
}

// A schema is refused at the first keyword, type or shape the checker can't apply, so that no rule
// is silently skipped later. Places are given as "#" plus a pointer into the schema, with "#"
// alone for its root. Keywords that only describe, such as title, pass, and so does the input
// schema used by the tests above.
TEST(UnsupportedInSchema, RefusesWhatTheCheckerWouldIgnore) {
  const std::vector<Case> cases = {
      {R"({"type":"object"})", ""},
      {R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object","title":"t"})",
       ""},
      {kInput.dump(), ""},
      {R"({"type":"string"})", R"(the input schema must be of "type" "object")"},
      {R"({})", R"(the input schema must be of "type" "object")"},
      {R"({"type":"object","properties":{"mode":{"type":"string","enum":["hold"]}}})",
       R"(unsupported keyword "enum" at #/properties/mode)"},
      {R"({"type":"object","properties":{"n":{"type":"float"}}})",
       R"(unknown type "float" at #/properties/n)"},
      {R"({"type":[]})", R"("type" must be a type name or a list of them at #)"},
      {R"({"type":"object","required":"a"})",
       R"("required" must be a list of property names at #)"},
      {R"({"type":"object","properties":[]})", R"("properties" must be an object at #)"},
      {R"({"type":"object","additionalProperties":5})",
       "a schema must be an object at #/additionalProperties"},
      {R"({"type":"object","properties":{"to":{"type":"array","items":"string"}}})",
       "a schema must be an object at #/properties/to/items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Parsing as ordered_json matches the type checkArguments is given for its schema.
    EXPECT_EQ(unsupportedInSchema(ordered_json::parse(c.arguments)).value_or(""), c.reason);
  }
}

}  // namespace
}  // namespace odx::mcp
