/*
 * Runs the mcp command against a scripted API server and checks both ends: the JSON-RPC replies it
 * writes and the HTTP requests it makes. A test scripts the replies, sends tool calls through call
 * or callAll, which both go through serve, and then compares the result text with what the server
 * recorded. Recorded requests pile up during a test, so the loops that count them clear them
 * before each case. The key comes from the environment, which some tests change; one of these
 * skips the command and calls withSession directly.
 */
#include "commands/mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using Query = std::multimap<std::string, std::string>;

constexpr char kAliases[] = "/domains/example.com/aliases";
constexpr char kNoKey[] = "No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.";

// Joins items that are already serialized JSON, so they go in unquoted and unescaped. With
// has_more false the page is the last one, and an empty list gives a valid page with no data.
std::string page(const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& item : items) data += (data.empty() ? "" : ",") + item;
  return R"({"data":[)" + data + R"(],"has_more":false})";
}

json request(int id, std::string_view method, json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Null arguments mean that the call carries no arguments member at all, which is not the same as
// an empty object.
struct Call {
  std::string tool;
  json arguments;
};

class MCP : public APICommandTest {
 protected:
  // Runs `ondrix mcp` over the handshake and the requests, numbered from 1, until its input
  // ends; returns the replies by id, after checking that it ended well and wrote one JSON
  // message per line.
  std::map<int, json> serve(const std::vector<json>& requests) {
    // The handshake takes id 0, so the callers number their requests from 1; a second 0 would
    // overwrite its reply in the map.
    std::string input = request(0, "initialize",
                                {{"protocolVersion", "2025-11-25"},
                                 {"capabilities", json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}})
                            .dump() +
                        "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
    for (const json& each : requests) input += each.dump() + "\n";
    // The whole input is handed over at once, so a request may be read before the one ahead of it
    // is answered. The run must still answer all of them after the input has ended.
    CommandResult r = runCommand({"mcp"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::map<int, json> replies;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      json reply = json::parse(line);
      // Replies are keyed by id because calls run side by side and may finish in any order.
      replies[reply["id"].get<int>()] = reply;
    }
    // One more than the requests, for the handshake; the initialized notification has no id and
    // gets no reply. Two replies under one id would collapse into one entry and also fail this
    // count.
    EXPECT_EQ(replies.size(), requests.size() + 1);
    return replies;
  }

  // The results of the calls, made side by side in one session, in the order of the calls.
  std::vector<mcp::ToolResult> callAll(const std::vector<Call>& calls) {
    std::vector<json> requests;
    for (size_t i = 0; i < calls.size(); ++i) {
      json params = {{"name", calls[i].tool}};
      // Leaving the member out, rather than sending null, lets a case test a call without
      // arguments.
      if (!calls[i].arguments.is_null()) params["arguments"] = calls[i].arguments;
      requests.push_back(request(static_cast<int>(i) + 1, "tools/call", params));
    }
    auto replies = serve(requests);
    std::vector<mcp::ToolResult> results;
    for (size_t i = 0; i < calls.size(); ++i) {
      // The id was the index plus 1, so looking it up this way puts the results back in the order
      // of the calls whatever order the replies came in.
      const json& result = replies[static_cast<int>(i) + 1]["result"];
      EXPECT_EQ(result["content"].size(), 1u) << result;
      EXPECT_EQ(result["content"][0]["type"], "text");
      results.push_back({result["content"][0]["text"], result["isError"]});
    }
    return results;
  }

  // Each use is a whole session of its own, with a new handshake, so a change to the environment
  // or to the scripted replies takes effect from the next call on.
  mcp::ToolResult call(std::string tool, json arguments = nullptr) {
    return callAll({{std::move(tool), std::move(arguments)}}).at(0);
  }

  // The list holds "hello" with id 42; PUT and DELETE of it answer.
  void scriptHello() {
    // The tools are given an address but the API writes by id, so the list has to be readable
    // before a PUT or DELETE can be aimed at 42.
    server.on("GET", kAliases).reply(200, page({R"({"id":42,"alias":"hello"})"}));
    server.on("PUT", std::string(kAliases) + "/42")
        .reply(200, R"({"id":42,"alias":"hello","enabled":false})");
    server.on("DELETE", std::string(kAliases) + "/42").reply(204, "");
  }
};

TEST_F(MCP, HandshakeNamesTheServerAndGivesTheInstructions) {
  // With no requests the only reply is the one to the handshake, under id 0.
  auto replies = serve({});
  EXPECT_EQ(replies[0]["result"]["serverInfo"], (json{{"name", "ondrix"}, {"version", "1.2.0"}}));
  EXPECT_EQ(replies[0]["result"]["instructions"],
            "These tools run the user's Ondrix account through its API, with the user's own API "
            "key.\n"
            "Name an alias by its full address, such as hello@example.com; *@example.com is the "
            "catch-all.\n"
            "A destination is an email address, or an https:// URL that gets each email as a "
            "webhook.\n"
            "Tools that delete, pause, send or cancel change what happens to real email, so "
            "confirm them with the user first.");
}

TEST_F(MCP, TakesNoArguments) {
  CommandResult r = runCommand({"mcp", "serve"});
  EXPECT_EQ(r.status, 1);
  // Output carries protocol messages, so a usage error must go to the error stream alone.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: unknown command \"serve\" for \"ondrix mcp\""));
}

TEST_F(MCP, ArgumentsThatFailTheSchemaAreRefusedWithoutARequest) {
  struct Case {
    Call call;
    std::string text;
  };
  // Paths in the messages count list items from 0: the 7 is the second destination and is reported
  // as destinations/1. The last case sends no arguments at all and is told of the missing property
  // just as an empty object would be.
  std::vector<Case> cases = {
      {{"addresses_new", {{"address", "a@example.com"}}},
       R"(validating "arguments": missing property "destinations")"},
      {{"addresses_resume", {{"address", "a@example.com"}, {"mode", "hold"}}},
       R"(validating "arguments": unexpected property "mode")"},
      {{"overview", {{"needs_dns", "yes"}}},
       R"(validating "arguments": property "needs_dns": expected boolean, got string)"},
      {{"addresses_edit", {{"address", "a@example.com"}, {"destinations", {"x@example.com", 7}}}},
       R"(validating "arguments": property "destinations/1": expected string, got integer)"},
      {{"dns", nullptr}, R"(validating "arguments": missing property "domain")"},
  };
  std::vector<Call> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  // All the bad calls share one session, so this also shows that a refused call does not stop the
  // ones after it.
  auto results = callAll(calls);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call.tool);
    EXPECT_EQ(results[i].text, cases[i].text);
    EXPECT_TRUE(results[i].isError);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, WithoutAKeyEveryToolSaysSoAndTheServerGoesOn) {
  unsetenv("ODX_API_KEY");
  // The arguments have to pass the schema, or the validation text would come back in place of the
  // missing key. Null destinations pass, although leaving the property out does not.
  std::vector<Call> calls = {
      {"overview", json::object()},
      {"dns", {{"domain", "example.com"}}},
      {"addresses_show", {{"domain", "example.com"}}},
      {"addresses_new", {{"address", "a@example.com"}, {"destinations", nullptr}}},
      {"addresses_edit", {{"address", "a@example.com"}, {"important_only", true}}},
      // The mode is checked with the session, so the missing key is told first.
      {"addresses_pause", {{"address", "a@example.com"}, {"mode", "bounce"}}},
      {"addresses_resume", {{"address", "a@example.com"}}},
      {"addresses_destroy", {{"address", "a@example.com"}}},
      {"activity", {{"domain", "example.com"}}},
  };
  for (const auto& result : callAll(calls)) {
    EXPECT_EQ(result.text, kNoKey);
    EXPECT_TRUE(result.isError);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, TheKeyIsLookedUpForEveryCall) {
  server.on("GET", "/domains").reply(200, page({}));
  // The engine outlives the single calls and holds the connection, while each withSession call
  // makes its own session. That split is what lets the key change without reconnecting.
  auto engine = httpapi::sharedEngine();
  auto list = [](const commands::Session& session) {
    return commands::readList(session, "/domains", {});
  };

  unsetenv("ODX_API_KEY");
  EXPECT_EQ(commands::withSession(engine, list).text, kNoKey);
  for (const char* key : {"odx_first_key_0123", "odx_second_key_456"}) {
    setenv("ODX_API_KEY", key, 1);
    mcp::ToolResult result = commands::withSession(engine, list);
    EXPECT_EQ(result.text, "[]");
    EXPECT_FALSE(result.isError);
    // The newest request must carry the key set in this round; a key remembered from the round
    // before would show up here.
    EXPECT_EQ(server.requests().back().header("Authorization"), std::string("Bearer ") + key);
  }
  // The calls' sessions shared the engine's connection.
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(MCP, ResultsAreTheAnswerReindentedOrTheErrorDescribed) {
  struct Case {
    std::string name;
    testlib::Reply reply;
    std::string text;
    bool isError;
  };
  // A single object is only reindented: z stays ahead of a, the empty object stays on one line,
  // and the characters < & > are left as they are. The last two cases have status 200 and are
  // still errors, because their bodies cannot be reindented as JSON.
  std::vector<Case> cases = {
      {"an object keeps the service's key order and loses the final line break",
       {200, "{\"z\":1,\"a\":[true,{}],\"m\":\"<&>\"}\n"},
       "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    {}\n  ],\n  \"m\": \"<&>\"\n}",
       false},
      {"a problem with field errors",
       {422, R"({"status":422,"detail":"The alias is not valid.","errors":[
                 {"field":"alias","detail":"too long"},{"field":"destinations","detail":"empty"}]})"},
       "The alias is not valid.\n  alias: too long\n  destinations: empty",
       true},
      {"an answer that is not JSON",
       {200, "OK"},
       "failed to format output: invalid character 'O' looking for beginning of value",
       true},
      {"an empty answer", {200, ""}, "failed to format output: unexpected end of JSON input", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripting the same route again replaces the reply of the case before.
    server.on("POST", kAliases).reply(c.reply);
    mcp::ToolResult result =
        call("addresses_new", {{"address", "new@example.com"}, {"destinations", {"a@b.example"}}});
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.isError, c.isError);
  }
}

TEST_F(MCP, ListsAreOneArrayOfEveryItemInEveryPage) {
  // The first page points to cursor c2, and the route scripted with that cursor answers the second
  // request. The items of both pages must come out as one array, with no trace of data, has_more
  // or next_cursor.
  server.on("GET", "/domains")
      .reply(200, R"({"data":[{"domain":"a.example", "note":"<b>&"}],"has_more":true,
                      "next_cursor":"c2"})");
  server.on("GET", "/domains", {{"cursor", "c2"}}).reply(200, page({R"({"domain":"b.example"})"}));
  EXPECT_EQ(call("overview").text,
            "[\n  {\n    \"domain\": \"a.example\",\n    \"note\": \"\\u003cb\\u003e\\u0026\"\n  },"
            "\n  {\n    \"domain\": \"b.example\"\n  }\n]");

  server.on("GET", "/domains").reply(200, page({}));
  server.on("GET", "/domains", {{"cursor", "c2"}}).reply(200, page({}));
  // An empty list is the two brackets alone, with no line break between them.
  EXPECT_EQ(call("overview").text, "[]");
}

TEST_F(MCP, ListToolsAskForWhatTheirArgumentsSay) {
  server.on("GET", "/domains").reply(200, page({}));
  server.on("GET", kAliases).reply(200, page({}));
  struct Case {
    Call call;
    std::string path;
    Query query;
  };
  // The limit is the page size the list tools ask for. The needs_dns flag is turned round on its
  // way out: true becomes receiving_ready=false, while false adds no filter, so it lists every
  // domain and not just the ready ones.
  std::vector<Case> cases = {
      {{"overview", nullptr}, "/domains", {{"limit", "250"}}},
      {{"overview", {{"find", "shop"}, {"needs_dns", true}}},
       "/domains",
       {{"limit", "250"}, {"query", "shop"}, {"receiving_ready", "false"}}},
      {{"overview", {{"needs_dns", false}}}, "/domains", {{"limit", "250"}}},
      {{"addresses_show", {{"domain", "example.com"}, {"find", "sales"}}},
       kAliases,
       {{"limit", "250"}, {"query", "sales"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.arguments.dump());
    server.clearRequests();
    EXPECT_EQ(call(c.call.tool, c.call.arguments).text, "[]");
    auto sent = server.requests();
    // Exactly one request, since the scripted page says there are no more.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, c.path);
    // The whole query is compared, so a parameter that was not asked for fails as well as a
    // missing one.
    EXPECT_EQ(sent[0].query, c.query);
  }
}

TEST_F(MCP, DNSChecksTheDomainNow) {
  // The slash in the domain must be sent as %2F; left bare it would split the name into two path
  // segments and miss this route.
  server.on("POST", "/domains/a%2Fb.example/dns-check")
      .reply(200, R"({"dns_check":{"receiving_ready":true,"records":[]}})");
  mcp::ToolResult result = call("dns", {{"domain", "a/b.example"}});
  EXPECT_EQ(result.text,
            "{\n  \"dns_check\": {\n    \"receiving_ready\": true,\n    \"records\": []\n  }\n}");
  EXPECT_FALSE(result.isError);

  // This body is valid JSON, but dns_check is an array where an object is expected, so the answer
  // is read for its shape and not just reindented. Only the start of the message is fixed here.
  server.on("POST", "/domains/a%2Fb.example/dns-check").reply(200, R"({"dns_check":[]})");
  result = call("dns", {{"domain", "a/b.example"}});
  EXPECT_THAT(result.text, StartsWith("failed to parse response: "));
  EXPECT_TRUE(result.isError);
}

TEST_F(MCP, NewAliasesSendTheirDestinationsAndOptions) {
  server.on("POST", kAliases).reply(201, R"({"id":7})");
  struct Case {
    json arguments;
    json body;
  };
  // The part before the @ becomes the alias with its case kept, so Sales stays Sales. A
  // destination that is an https URL is sent as a webhook and the other as an email. Null
  // destinations go out as an empty array, not as null and not left out.
  std::vector<Case> cases = {
      {{{"address", "Sales@example.com"},
        {"destinations", {"you@example.net", "https://hooks.example.net/in"}},
        {"important_only", true}},
       {{"alias", "Sales"},
        {"destinations",
         {{{"type", "email"}, {"address", "you@example.net"}},
          {{"type", "webhook"}, {"address", "https://hooks.example.net/in"}}}},
        {"important_only", true}}},
      {{{"address", "*@example.com"}, {"destinations", nullptr}},
       {{"alias", "*"}, {"destinations", json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    server.clearRequests();
    EXPECT_EQ(call("addresses_new", c.arguments).text, "{\n  \"id\": 7\n}");
    auto sent = server.requests("POST", kAliases);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), c.body);
  }

  // Without an @ there is no alias to split off, so the call is refused with the form to use.
  mcp::ToolResult bad = call("addresses_new", {{"address", "example.com"}, {"destinations", {}}});
  EXPECT_EQ(bad.text,
            R"(Write the address in full, such as hello@example.com, not "example.com".)");
  EXPECT_TRUE(bad.isError);
}

// The booleans of addresses_edit tell absent and null from false, and its list tells absent
// and null from empty.
TEST_F(MCP, EditSendsOnlyTheChangesGiven) {
  scriptHello();
  struct Case {
    json arguments;
    json body;  // null: nothing to change, and no request
  };
  // False and the empty list are real changes and must reach the body, while null counts as not
  // given. In the third case the null destinations vanish and only reply_from_alias is sent.
  std::vector<Case> cases = {
      {{{"important_only", false}}, {{"important_only", false}}},
      {{{"destinations", json::array()}}, {{"destinations", json::array()}}},
      {{{"destinations", nullptr}, {"reply_from_alias", true}}, {{"reply_from_alias", true}}},
      {{{"destinations", {"https://x.example/hook"}}, {"important_only", true}},
       {{"destinations", {{{"type", "webhook"}, {"address", "https://x.example/hook"}}}},
        {"important_only", true}}},
      {json::object(), nullptr},
      {{{"important_only", nullptr}, {"reply_from_alias", nullptr}, {"destinations", nullptr}},
       nullptr},
  };
  // Taken by value because the address is added below; the trace is written first and so shows the
  // arguments as they stand in the table.
  for (Case c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    server.clearRequests();
    c.arguments["address"] = "hello@example.com";
    mcp::ToolResult result = call("addresses_edit", c.arguments);
    auto puts = server.requests("PUT", std::string(kAliases) + "/42");
    if (c.body.is_null()) {
      EXPECT_EQ(result.text,
                "Nothing to change. Give destinations, important_only or reply_from_alias.");
      EXPECT_TRUE(result.isError);
      // No request of any kind, so not even the alias list is read to find the id.
      EXPECT_TRUE(server.requests().empty());
    } else {
      EXPECT_FALSE(result.isError) << result.text;
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_EQ(puts[0].json(), c.body);
    }
  }

  // Nothing to change is told before the key is looked up.
  unsetenv("ODX_API_KEY");
  EXPECT_EQ(call("addresses_edit", {{"address", "hello@example.com"}}).text,
            "Nothing to change. Give destinations, important_only or reply_from_alias.");
}

TEST_F(MCP, PauseAndResumeWriteTheirChanges) {
  scriptHello();
  struct Case {
    Call call;
    json body;
  };
  // The tool and the API use different words: hold is sent as defer and discard as drop, and with
  // no mode the API gets bounce. HELLO still finds the alias hello, so the lookup ignores case.
  // Resuming sends enabled alone and says nothing of paused_handling.
  std::vector<Case> cases = {
      {{"addresses_pause", {{"address", "hello@example.com"}}},
       {{"enabled", false}, {"paused_handling", "bounce"}}},
      {{"addresses_pause", {{"address", "hello@example.com"}, {"mode", "hold"}}},
       {{"enabled", false}, {"paused_handling", "defer"}}},
      {{"addresses_pause", {{"address", "HELLO@example.com"}, {"mode", "discard"}}},
       {{"enabled", false}, {"paused_handling", "drop"}}},
      {{"addresses_resume", {{"address", "hello@example.com"}}}, {{"enabled", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.arguments.dump());
    server.clearRequests();
    mcp::ToolResult result = call(c.call.tool, c.call.arguments);
    EXPECT_FALSE(result.isError) << result.text;
    auto puts = server.requests("PUT", std::string(kAliases) + "/42");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].json(), c.body);
  }

  // The word bounce is what the API takes, not what the tool takes, so it is refused. The last
  // check shows that this happens before the alias is looked up.
  server.clearRequests();
  mcp::ToolResult bad =
      call("addresses_pause", {{"address", "hello@example.com"}, {"mode", "bounce"}});
  EXPECT_EQ(bad.text, R"(The pause mode is return, hold or discard, not "bounce".)");
  EXPECT_TRUE(bad.isError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, DestroyAnswersWithTheAddressAsGiven) {
  scriptHello();
  mcp::ToolResult result = call("addresses_destroy", {{"address", "HeLLo@example.com"}});
  // The DELETE answers 204 with no body, so the tool makes up this object itself. It repeats the
  // address as the caller wrote it, although the alias was found as hello.
  EXPECT_EQ(result.text, "{\n  \"deleted\": \"HeLLo@example.com\"\n}");
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(server.requests("DELETE", std::string(kAliases) + "/42").size(), 1u);

  // The scripted list has no alias gone, so there is no id to delete and the result is an error
  // that names the address and the domain.
  result = call("addresses_destroy", {{"address", "gone@example.com"}});
  EXPECT_EQ(result.text, "gone@example.com isn't an alias on example.com.");
  EXPECT_TRUE(result.isError);
}

TEST_F(MCP, ActivityReadsOnePageOfTheLatestOrOneEntry) {
  // The page claims that more follow, yet each case below expects a single request: activity hands
  // has_more on to the caller instead of reading further, unlike the list tools.
  server.on("GET", "/domains/example.com/logs").reply(200, R"({"data":[],"has_more":true})");
  server.on("GET", "/domains/example.com/logs", {{"limit", "-3"}})
      .reply(422, R"({"status":422,"detail":"Invalid query.",
                      "errors":[{"field":"limit","detail":"Use a whole number from 1 to 250."}]})");
  server.on("GET", "/domains/example.com/logs/log%2F1").reply(200, R"({"id":"log/1"})");
  struct Case {
    json arguments;
    // The raw target, not the parsed path and query, so that the encoding is checked too: a space
    // becomes + and the slash in the log id becomes %2F.
    std::string target;
    std::string text;
  };
  // A last of 0 counts as not given and falls back to 25. A value of -3 is passed on as it is, and
  // the service's own refusal becomes the text. With log_id a single entry is read and find is
  // dropped.
  std::vector<Case> cases = {
      {json::object(), "/v1/domains/example.com/logs?limit=25",
       "{\n  \"data\": [],\n  \"has_more\": true\n}"},
      {{{"last", 0}},
       "/v1/domains/example.com/logs?limit=25",
       "{\n  \"data\": [],\n  \"has_more\": true\n}"},
      {{{"last", 100}, {"find", "ana b"}},
       "/v1/domains/example.com/logs?limit=100&query=ana+b",
       "{\n  \"data\": [],\n  \"has_more\": true\n}"},
      {{{"last", -3}},
       "/v1/domains/example.com/logs?limit=-3",
       "Invalid query.\n  limit: Use a whole number from 1 to 250."},
      {{{"log_id", "log/1"}, {"find", "ignored"}},
       "/v1/domains/example.com/logs/log%2F1",
       "{\n  \"id\": \"log/1\"\n}"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    server.clearRequests();
    c.arguments["domain"] = "example.com";
    EXPECT_EQ(call("activity", c.arguments).text, c.text);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, c.target);
  }
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
class ConcurrencyMCP : public MCP {};

TEST_F(ConcurrencyMCP, CallsRunSideBySideAndEachIsAnsweredUnderItsOwnId) {
  constexpr int calls = 12;
  constexpr auto delay = std::chrono::milliseconds(400);
  // Each answer echoes the query it was asked with, so a reply can be traced to its call. The
  // delay keeps the requests open long enough to overlap.
  server.on("GET", kAliases).handle([&](const testlib::RecordedRequest& sent) {
    return testlib::Reply(200, page({json{{"alias", sent.queryValue("query")}}.dump()}), {}, delay);
  });
  std::vector<Call> each;
  for (int i = 0; i < calls; ++i) {
    // The call with find 0 has request id 1, and so on up to find 11 with id 12. A result under
    // the wrong id would show another number as its alias.
    each.push_back({"addresses_show", {{"domain", "example.com"}, {"find", std::to_string(i)}}});
  }
  auto began = std::chrono::steady_clock::now();
  auto results = callAll(each);
  auto elapsed = std::chrono::steady_clock::now() - began;
  for (int i = 0; i < calls; ++i) {
    EXPECT_EQ(results[i].text, "[\n  {\n    \"alias\": \"" + std::to_string(i) + "\"\n  }\n]");
  }
  // One after another they would take 4.8 s.
  EXPECT_LT(elapsed, delay * calls / 2);
}

}  // namespace
}  // namespace odx::testing
