// Tools whose input is a record: the schema its fields give, and the arguments read into it.
#include "mcp/input_record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "mcp/schema.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;

// The members cover each kind of field the tests need: text, switch, number, list and table. The
// optional ones let a test tell "not given" from a given value that equals the default, such as
// false or an empty list.
struct Sample {
  std::string Name;
  bool Flag = false;
  std::optional<bool> Maybe;
  int64_t Count = 0;
  std::optional<std::vector<std::string>> List;
  std::optional<std::map<std::string, std::string>> Table;
};

// The third value of each entry decides whether the name goes into the schema's "required" list,
// here name and count. The order of entries is the order of "properties" in the schema, so moving
// one changes the text expected below.
InputFields<Sample> sampleFields() {
  return {{"name", &Sample::Name, true, "the name"},
          {"flag", &Sample::Flag, false, "a switch"},
          {"maybe", &Sample::Maybe, false, "yes, no or not said"},
          {"count", &Sample::Count, true, "how many"},
          {"list", &Sample::List, false, "some texts"},
          {"table", &Sample::Table, false, "texts by name"}};
}

TEST(InputRecord, TheSchemaFollowsTheMembersTypesInFieldOrder) {
  auto schema = inputSchema(sampleFields());
  // The comparison is on the dumped text, so key order counts as well as content. An optional list
  // gives ["null","array"] and an optional bool ["null","boolean"], while the optional table stays
  // a plain "object" with no null.
  EXPECT_EQ(
      schema.dump(),
      R"({"type":"object","properties":{)"
      R"("name":{"type":"string","description":"the name"},)"
      R"("flag":{"type":"boolean","description":"a switch"},)"
      R"("maybe":{"type":["null","boolean"],"description":"yes, no or not said"},)"
      R"("count":{"type":"integer","description":"how many"},)"
      R"("list":{"type":["null","array"],"items":{"type":"string"},"description":"some texts"},)"
      R"("table":{"type":"object","additionalProperties":{"type":"string"},)"
      R"("description":"texts by name"}},)"
      R"("required":["name","count"],"additionalProperties":false})");
  // The schema is one the argument checker takes whole.
  EXPECT_EQ(unsupportedInSchema(schema), std::nullopt);

  // With no required field the "required" key is left out altogether rather than written as an
  // empty array.
  InputFields<Sample> optionalOnly = {{"flag", &Sample::Flag, false, "a switch"}};
  EXPECT_EQ(inputSchema(optionalOnly).dump(),
            R"({"type":"object","properties":{"flag":{"type":"boolean","description":"a switch"}},)"
            R"("additionalProperties":false})");
}

TEST(InputRecord, APlainListHasTheSchemaOfAListThatMayBeNullAndIsEmptyWhenNoneIsGiven) {
  // Here the list is a plain vector, which has no state for "not given", so absent and null both
  // have to end as the empty vector.
  struct Texts {
    std::vector<std::string> List;
  };
  InputFields<Texts> fields = {{"list", &Texts::List, true, "some texts"}};
  InputFields<Sample> optional = {{"list", &Sample::List, true, "some texts"}};
  EXPECT_EQ(inputSchema(fields), inputSchema(optional));
  // The field is marked required, yet decoding an object without it succeeds. Decoding does not
  // enforce "required"; it just leaves the member at its default.
  EXPECT_EQ(decodeInput(nlohmann::json::object(), fields).List, std::vector<std::string>{});
  EXPECT_EQ(decodeInput(nlohmann::json{{"list", nullptr}}, fields).List,
            std::vector<std::string>{});
  // The inner braces make a JSON array, since nlohmann turns a braced list into an object only
  // when each element is a pair that starts with a string.
  EXPECT_EQ(decodeInput(nlohmann::json{{"list", {"a", "b"}}}, fields).List,
            (std::vector<std::string>{"a", "b"}));
}

TEST(InputRecord, AbsentAndNullPropertiesLeaveTheDefaults) {
  Sample absent = decodeInput(nlohmann::json{{"name", "a"}, {"count", 2}}, sampleFields());
  EXPECT_EQ(absent.Name, "a");
  EXPECT_EQ(absent.Count, 2);
  EXPECT_FALSE(absent.Flag);
  EXPECT_EQ(absent.Maybe, std::nullopt);
  EXPECT_EQ(absent.List, std::nullopt);
  EXPECT_EQ(absent.Table, std::nullopt);

  // Null is taken even for the required text, which stays "". The count of 0 equals its default,
  // so this record says nothing about how numbers are read; the next one does, with -7.
  Sample nulls = decodeInput(
      nlohmann::json{{"name", nullptr}, {"maybe", nullptr}, {"list", nullptr}, {"count", 0}},
      sampleFields());
  EXPECT_EQ(nulls.Name, "");
  EXPECT_EQ(nulls.Maybe, std::nullopt);
  EXPECT_EQ(nulls.List, std::nullopt);

  Sample given = decodeInput(nlohmann::json::parse(R"({"name":"b","flag":true,"maybe":false,
      "count":-7,"list":[],"table":{"k":"v"}})"),
                             sampleFields());
  EXPECT_TRUE(given.Flag);
  EXPECT_EQ(given.Maybe, false);  // false, not absent
  EXPECT_EQ(given.Count, -7);
  EXPECT_EQ(given.List, std::vector<std::string>{});  // empty, not absent
  EXPECT_EQ(given.Table, (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST(InputRecord, ARegisteredToolIsListedWithItsSchemaAndGetsTheRecord) {
  Server server({"test-server", "9.8.7", "Use the tools."});
  // The handler gets a decoded Sample instead of raw JSON. Its text names the fields it saw, so
  // the reply shows what reached it.
  EXPECT_TRUE(addRecordTool<Sample>(
      server, "sample", "Say what came.", {true, false, std::nullopt, false}, sampleFields(),
      [](const Sample& sample, ToolCall&) {
        return ToolResult{
            sample.Name + " " + std::to_string(sample.Count) + (sample.List ? " list" : " no list"),
            false};
      }));
  // Four messages go in, but the initialized notification gets no reply, so three lines come out:
  // initialize, the list, then the call.
  std::istringstream in(initializeLine("2025-11-25") + "\n" + kInitialized + "\n" +
                        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n" +
                        callLine("2", "sample", R"({"name":"x","count":3,"list":null})") + "\n");
  std::ostringstream out;
  ASSERT_TRUE(server.serve(in, out));
  auto lines = splitLines(out.str());
  ASSERT_EQ(lines.size(), 3u);
  // Parsing into ordered_json keeps the keys in the order they were written, where plain json
  // would sort them.
  auto listed = nlohmann::ordered_json::parse(lines[1])["result"]["tools"][0];
  EXPECT_EQ(listed["name"], "sample");
  EXPECT_EQ(listed["inputSchema"], inputSchema(sampleFields()));
  // The call sent "list":null, which leaves the optional empty, so the handler's text ends in " no
  // list".
  EXPECT_EQ(lines[2], textReply("2", "x 3 no list"));
}

}  // namespace
}  // namespace odx::mcp
