#include "commands/mcp/mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/golden_files.h"
#include "commands/run_command.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using Query = std::multimap<std::string, std::string>;

constexpr char kNoKey[] = "No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.";

json request(int id, std::string_view method, json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

struct Call {
  std::string tool;
  json arguments;
};

class MCP : public APICommandTest {
 protected:
  // What the client declares in its handshake: none, so it cannot put a form to the user.
  json clientCapabilities = json::object();

  std::string initializeInput() const {
    return request(0, "initialize",
                   {{"protocolVersion", "2025-11-25"},
                    {"capabilities", clientCapabilities},
                    {"clientInfo", {{"name", "test"}, {"version", "1"}}}})
               .dump() +
           "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
  }

  // The flags `ondrix mcp` runs with, and what it writes on standard error.
  std::vector<std::string> flags;
  std::string expectedErr;

  // The requests the server made of the client in the last serve, such as a question for the
  // user.
  std::vector<nlohmann::ordered_json> serverRequests;

  // Runs `ondrix mcp` with the flags over the handshake and the requests, numbered from 1,
  // until its input ends; returns the replies by id, after checking that it ended well and
  // wrote one JSON message per line.
  std::map<int, nlohmann::ordered_json> serve(const std::vector<json>& requests) {
    std::string input = initializeInput();
    for (const json& each : requests) input += each.dump() + "\n";
    CommandResult r = runCommand(withArgs({"mcp"}, flags), input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expectedErr);
    // Read with their keys in the order written, which the tests compare too.
    std::map<int, nlohmann::ordered_json> replies;
    serverRequests.clear();
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      auto reply = nlohmann::ordered_json::parse(line);
      if (reply.contains("method")) {
        serverRequests.push_back(reply);
        continue;
      }
      replies[reply["id"].get<int>()] = reply;
    }
    EXPECT_EQ(replies.size(), requests.size() + 1);
    return replies;
  }

  // The results of the calls, made side by side in one session, in the order of the calls.
  std::vector<mcp::ToolResult> callAll(const std::vector<Call>& calls) {
    std::vector<json> requests;
    for (size_t i = 0; i < calls.size(); ++i) {
      json params = {{"name", calls[i].tool}};
      if (!calls[i].arguments.is_null()) params["arguments"] = calls[i].arguments;
      requests.push_back(request(static_cast<int>(i) + 1, "tools/call", params));
    }
    auto replies = serve(requests);
    std::vector<mcp::ToolResult> results;
    for (size_t i = 0; i < calls.size(); ++i) {
      const auto& result = replies[static_cast<int>(i) + 1]["result"];
      EXPECT_EQ(result["content"].size(), 1u) << result;
      EXPECT_EQ(result["content"][0]["type"], "text");
      results.push_back({result["content"][0]["text"], result["isError"]});
    }
    return results;
  }

  mcp::ToolResult call(std::string tool, json arguments = nullptr) {
    return callAll({{std::move(tool), std::move(arguments)}}).at(0);
  }

  // A call and the error text it must be refused with.
  struct Refused {
    Call call;
    std::string text;
  };

  // Each call is refused with its text, and none of them reaches the service.
  void expectRefusedWithoutARequest(const std::vector<Refused>& cases) {
    std::vector<Call> calls;
    for (const Refused& c : cases) calls.push_back(c.call);
    auto results = callAll(calls);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].call.tool);
      EXPECT_EQ(results[i].text, cases[i].text);
      EXPECT_TRUE(results[i].isError);
    }
    EXPECT_TRUE(server.requests().empty());
  }

  // The names of the tools listed.
  std::vector<std::string> listed() {
    auto replies = serve({request(1, "tools/list", json::object())});
    std::vector<std::string> names;
    for (const auto& tool : replies[1]["result"]["tools"]) names.push_back(tool["name"]);
    return names;
  }
};

constexpr char kOutbound[] = "/domains/example.com/outbound";

TEST_F(MCP, HandshakeNamesTheServerAndGivesTheInstructions) {
  auto replies = serve({});
  EXPECT_EQ(replies[0]["result"]["serverInfo"].dump(), R"({"name":"ondrix","version":"1.2.0"})");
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

// Every tool as the assistant sees it, kept whole in tools_list.json (golden_files.h): the
// names in order, the descriptions, the hints, and the schemas with their properties in field
// order, as a session begun with initialize lists them.
TEST_F(MCP, ListsTheToolsWhole) {
  auto replies = serve({request(1, "tools/list", json::object())});
  const auto& listed = replies[1]["result"];
  // Indented, so that a change reads well in review; the order of every key counts.
  checkGoldenFile(kCommandTestsFolder / "mcp" / "tools_list.json", listed.dump(2) + "\n");

  // Without a handshake the same tools, with how long the list may be kept, whose it is, and
  // the server's identity.
  CommandResult r =
      runCommand({"mcp"}, R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
                          R"("io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                          R"("io.modelcontextprotocol/clientCapabilities":{}}}})"
                          "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto modern = nlohmann::ordered_json::parse(r.out)["result"];
  EXPECT_EQ(modern["tools"], listed["tools"]);
  modern.erase("tools");
  EXPECT_EQ(modern.dump(),
            R"({"resultType":"complete","ttlMs":300000,"cacheScope":"private","_meta":)"
            R"({"io.modelcontextprotocol/serverInfo":{"name":"ondrix","version":"1.2.0"}}})");
}

TEST_F(MCP, TakesNoArguments) {
  CommandResult r = runCommand({"mcp", "serve"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: unknown command \"serve\" for \"ondrix mcp\""));
}

TEST_F(MCP, ArgumentsThatFailTheSchemaAreRefusedWithoutARequest) {
  const std::vector<Refused> cases = {
      {{"addresses_new", {{"address", "a@example.com"}}},
       R"(validating "arguments": missing property "destinations")"},
      {{"addresses_resume", {{"address", "a@example.com"}, {"mode", "hold"}}},
       R"(validating "arguments": unexpected property "mode")"},
      {{"overview", {{"needs_dns", "yes"}}},
       R"(validating "arguments": property "needs_dns": expected boolean, got string)"},
      {{"addresses_edit", {{"address", "a@example.com"}, {"destinations", {"x@example.com", 7}}}},
       R"(validating "arguments": property "destinations/1": expected string, got integer)"},
      {{"dns", nullptr}, R"(validating "arguments": missing property "domain")"},
      {{"send", {{"from", "me@example.com"}, {"text", "Hi"}}},
       R"(validating "arguments": missing property "to")"},
      {{"send", {{"from", "me@example.com"}, {"to", nullptr}, {"data", {{"name", 1}}}}},
       R"(validating "arguments": property "data/name": expected string, got integer)"},
  };
  expectRefusedWithoutARequest(cases);
}

TEST_F(MCP, EmptyNamesAreRefusedWithoutARequest) {
  const std::string domain =
      "The domain is empty. Give the name of one of the user's domains, such as example.com.";
  const std::string address = R"(Write the address in full, such as hello@example.com, not "".)";
  const std::vector<Refused> cases = {
      {{"dns", {{"domain", ""}}}, domain},
      {{"addresses_show", {{"domain", ""}}}, domain},
      {{"activity", {{"domain", ""}, {"log_id", "log_1"}}}, domain},
      {{"addresses_new", {{"address", ""}, {"destinations", {"ana@example.net"}}}}, address},
      {{"addresses_edit", {{"address", ""}, {"important_only", true}}}, address},
      {{"addresses_pause", {{"address", ""}}}, address},
      {{"addresses_resume", {{"address", ""}}}, address},
      {{"addresses_destroy", {{"address", ""}}}, address},
      {{"scheduled_cancel", {{"log_id", ""}}},
       "The log_id is empty. Give the log id of the user's email as activity or scheduled_show "
       "lists it, such as log_01jb2m0a1b2c3d4e5f6g7h8j9k."},
  };
  expectRefusedWithoutARequest(cases);
}

TEST_F(MCP, WithoutAKeyEveryToolSaysSoAndTheServerGoesOn) {
  environment.unset("ODX_API_KEY");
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
      {"send", {{"from", "me@example.com"}, {"to", {"you@example.net"}}, {"text", "Hi"}}},
      {"scheduled_show", json::object()},
      {"scheduled_cancel", {{"log_id", "log_1"}}},
  };
  for (const auto& result : callAll(calls)) {
    EXPECT_EQ(result.text, kNoKey);
    EXPECT_TRUE(result.isError);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, TheKeyIsLookedUpForEveryCall) {
  server.on("GET", "/domains").reply(200, page({})).repeat();
  Streams unused;
  commands::World callWorld = world(unused);
  commands::SessionOpener open = commands::sessionOpener(callWorld);
  auto list = [](const commands::Session& session) {
    return commands::readList(session, "/domains", {});
  };
  auto keySent = [&] { return server.requests().back().header("Authorization"); };

  callWorld.environment.unset("ODX_API_KEY");
  EXPECT_EQ(commands::withSession(open, list).text, kNoKey);

  saveKeyFile("odx_saved_key_0123\n");
  EXPECT_EQ(commands::withSession(open, list).text, "[]");
  EXPECT_EQ(keySent(), "Bearer odx_saved_key_0123");

  callWorld.environment.set("ODX_API_KEY", "odx_second_key_456");
  mcp::ToolResult result = commands::withSession(open, list);
  EXPECT_EQ(result.text, "[]");
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(keySent(), "Bearer odx_second_key_456");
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
    server.on("POST", kAliases).reply(c.reply);
    mcp::ToolResult result =
        call("addresses_new", {{"address", "new@example.com"}, {"destinations", {"a@b.example"}}});
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.isError, c.isError);
  }
}

// What a stranger wrote reaches the assistant as the user would see it: a direction override or
// tag characters (which a model reads but a screen does not show) are written as escapes in the
// result's JSON, which still holds the very same value, and in an error's text.
TEST_F(MCP, HiddenCharactersReachTheAssistantAsEscapes) {
  const std::string entry =
      "{\"subject\":\"Invoice \u202egnp.exe\",\"from\":{\"name\":\"Bob\U000E0049\U000E0047\","
      "\"email\":\"bob@example.net\"},\"note\":\"\u200b\u200e\u2028\ufeff\x7f\u009b \\u202e\"}";
  server.on("GET", "/domains/example.com/logs/log_1").reply(200, entry);
  server.on("GET", "/domains/example.com/logs/log_2")
      .reply(404, "{\"status\":404,\"detail\":\"No entry log_2\u202e\U000E0041.\"}");
  auto results = callAll({{"activity", {{"domain", "example.com"}, {"log_id", "log_1"}}},
                          {"activity", {{"domain", "example.com"}, {"log_id", "log_2"}}}});

  EXPECT_EQ(results[0].text,
            "{\n  \"subject\": \"Invoice \\u202egnp.exe\",\n  \"from\": {\n    \"name\": "
            "\"Bob\\udb40\\udc49\\udb40\\udc47\",\n    \"email\": \"bob@example.net\"\n  },\n  "
            "\"note\": \"\\u200b\\u200e\\u2028\\ufeff\\u007f\\u009b \\u202e\"\n}");
  EXPECT_EQ(json::parse(results[0].text), json::parse(entry));
  EXPECT_EQ(results[1].text, "No entry log_2\\u202e\\U000e0041.");
  EXPECT_TRUE(results[1].isError);
}

TEST_F(MCP, ListsAreOneArrayOfEveryItemInEveryPage) {
  server.on("GET", "/domains").reply(200, page({R"({"domain":"a.example", "note":"<b>&"})"}, "c2"));
  server.on("GET", "/domains", {{"cursor", "c2"}}).reply(200, page({R"({"domain":"b.example"})"}));
  EXPECT_EQ(call("overview").text,
            "[\n  {\n    \"domain\": \"a.example\",\n    \"note\": \"\\u003cb\\u003e\\u0026\"\n  },"
            "\n  {\n    \"domain\": \"b.example\"\n  }\n]");

  server.on("GET", "/domains").reply(200, page({}));
  EXPECT_EQ(call("overview").text, "[]");
}

TEST_F(MCP, ListToolsAskForWhatTheirArgumentsSay) {
  server.on("GET", "/domains").reply(200, page({})).repeat();
  server.on("GET", kAliases).reply(200, page({}));
  struct Case {
    Call call;
    std::string path;
    Query query;
  };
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
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, c.query);
  }
}

TEST_F(MCP, DNSChecksTheDomainNow) {
  server.on("POST", "/domains/a%2Fb.example/dns-check")
      .reply(200, R"({"dns_check":{"receiving_ready":true,"records":[]}})");
  mcp::ToolResult result = call("dns", {{"domain", "a/b.example"}});
  EXPECT_EQ(result.text,
            "{\n  \"dns_check\": {\n    \"receiving_ready\": true,\n    \"records\": []\n  }\n}");
  EXPECT_FALSE(result.isError);

  server.on("POST", "/domains/a%2Fb.example/dns-check").reply(200, R"({"dns_check":[]})");
  result = call("dns", {{"domain", "a/b.example"}});
  EXPECT_THAT(result.text, StartsWith("failed to parse response: "));
  EXPECT_TRUE(result.isError);
}

TEST_F(MCP, NewAliasesSendTheirDestinationsAndOptions) {
  server.on("POST", kAliases).reply(201, R"({"id":7})").repeat();
  struct Case {
    json arguments;
    json body;
  };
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

  mcp::ToolResult bad = call("addresses_new", {{"address", "example.com"}, {"destinations", {}}});
  EXPECT_EQ(bad.text,
            R"(Write the address in full, such as hello@example.com, not "example.com".)");
  EXPECT_TRUE(bad.isError);
}

// The booleans of addresses_edit tell absent and null from false, and its list tells absent
// and null from empty.
TEST_F(MCP, EditSendsOnlyTheChangesGiven) {
  scriptHello({"PUT"});
  struct Case {
    json arguments;
    json body;  // null: nothing to change, and no request
  };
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
  for (Case c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    server.clearRequests();
    c.arguments["address"] = "hello@example.com";
    mcp::ToolResult result = call("addresses_edit", c.arguments);
    auto puts = server.requests("PUT", kHello);
    if (c.body.is_null()) {
      EXPECT_EQ(result.text,
                "Nothing to change. Give destinations, important_only or reply_from_alias.");
      EXPECT_TRUE(result.isError);
      EXPECT_TRUE(server.requests().empty());
    } else {
      EXPECT_FALSE(result.isError) << result.text;
      ASSERT_EQ(puts.size(), 1u);
      EXPECT_EQ(puts[0].json(), c.body);
    }
  }

  // Nothing to change is told before the key is looked up.
  environment.unset("ODX_API_KEY");
  EXPECT_EQ(call("addresses_edit", {{"address", "hello@example.com"}}).text,
            "Nothing to change. Give destinations, important_only or reply_from_alias.");
}

TEST_F(MCP, PauseAndResumeWriteTheirChanges) {
  scriptHello({"PUT"});
  struct Case {
    Call call;
    json body;
  };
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
    auto puts = server.requests("PUT", kHello);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].json(), c.body);
  }

  server.clearRequests();
  mcp::ToolResult bad =
      call("addresses_pause", {{"address", "hello@example.com"}, {"mode", "bounce"}});
  EXPECT_EQ(bad.text, R"(The pause mode is return, hold or discard, not "bounce".)");
  EXPECT_TRUE(bad.isError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, DestroyAnswersWithTheAddressAsGiven) {
  scriptHello({"DELETE"});
  mcp::ToolResult result = call("addresses_destroy", {{"address", "HeLLo@example.com"}});
  EXPECT_EQ(result.text, "{\n  \"deleted\": \"HeLLo@example.com\"\n}");
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(server.requests("DELETE", kHello).size(), 1u);

  result = call("addresses_destroy", {{"address", "gone@example.com"}});
  EXPECT_EQ(result.text, "gone@example.com isn't an alias on example.com.");
  EXPECT_TRUE(result.isError);
}

TEST_F(MCP, ActivityReadsOnePageOfTheLatestOrOneEntry) {
  server.on("GET", "/domains/example.com/logs")
      .reply(200, R"({"data":[],"has_more":true})")
      .repeat();
  server.on("GET", "/domains/example.com/logs", {{"limit", "-3"}})
      .reply(422, R"({"status":422,"detail":"Invalid query.",
                      "errors":[{"field":"limit","detail":"Use a whole number from 1 to 250."}]})");
  server.on("GET", "/domains/example.com/logs/log%2F1").reply(200, R"({"id":"log/1"})");
  struct Case {
    json arguments;
    std::string target;
    std::string text;
  };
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

TEST_F(MCP, SendQueuesTheEmailItDescribes) {
  server.on("POST", kOutbound)
      .reply(202,
             R"({"status":"scheduled","logs":[{"recipient":"you@example.net","log_id":"l1"}]})")
      .repeat();
  struct Case {
    json arguments;
    json body;
  };
  std::vector<Case> cases = {
      {{{"from", "Support <support@example.com>"},
        {"to", {"you@example.net", "Bo <bo@example.net>"}},
        {"cc", {"cc@example.net"}},
        {"reply_to", "help@example.com"},
        {"subject", "Hello"},
        {"text", "Plain"},
        {"html", "<p>Rich</p>"},
        {"send_at", "2026-11-04 09:00"}},
       {{"from", {{"email", "support@example.com"}, {"name", "Support"}}},
        {"to", {{{"email", "you@example.net"}}, {{"email", "bo@example.net"}, {"name", "Bo"}}}},
        {"cc", {{{"email", "cc@example.net"}}}},
        {"reply_to", {{"email", "help@example.com"}}},
        {"subject", "Hello"},
        {"text_body", "Plain"},
        {"html_body", "<p>Rich</p>"},
        {"send_at", "2026-11-04T09:00:00Z"}}},
      // To null passes the schema and is left out: the service decides.
      {{{"from", "support@example.com"},
        {"to", nullptr},
        {"template", "receipt"},
        {"data", {{"order", "42"}}}},
       {{"from", {{"email", "support@example.com"}}},
        {"template", {{"name", "receipt"}, {"data", {{"order", "42"}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    server.clearRequests();
    // The same input twice is two emails, each with a key of its own.
    auto results = callAll({{"send", c.arguments}, {"send", c.arguments}});
    for (const auto& result : results) {
      EXPECT_EQ(result.text,
                "{\n  \"status\": \"scheduled\",\n  \"logs\": [\n    {\n      \"recipient\": "
                "\"you@example.net\",\n      \"log_id\": \"l1\"\n    }\n  ]\n}");
      EXPECT_FALSE(result.isError);
    }
    auto sent = server.requests("POST", kOutbound);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].json(), c.body);
    EXPECT_FALSE(sent[0].header("Idempotency-Key").empty());
    EXPECT_NE(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  }

  server.clearRequests();
  mcp::ToolResult bad = call("send", {{"from", "me@"}, {"to", {"you@example.net"}}});
  EXPECT_TRUE(bad.text.starts_with(R"("me@" isn't an email address: )")) << bad.text;
  EXPECT_TRUE(bad.isError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MCP, ScheduledCopiesAreListedAndCancelled) {
  server.on("GET", "/domains/scheduled-sends").reply(200, page({R"({"log_id":"l1"})"})).repeat();
  server.on("DELETE", "/domains/scheduled-sends/l%2F1").reply(200, R"({"log_id":"l/1"})");
  struct Case {
    Call call;
    std::string method;
    std::string target;
    std::string text;
  };
  std::vector<Case> cases = {
      {{"scheduled_show", nullptr},
       "GET",
       "/v1/domains/scheduled-sends?limit=250",
       "[\n  {\n    \"log_id\": \"l1\"\n  }\n]"},
      {{"scheduled_show", {{"domain", "example.com"}}},
       "GET",
       "/v1/domains/scheduled-sends?domain=example.com&limit=250",
       "[\n  {\n    \"log_id\": \"l1\"\n  }\n]"},
      {{"scheduled_cancel", {{"log_id", "l/1"}}},
       "DELETE",
       "/v1/domains/scheduled-sends/l%2F1",
       "{\n  \"log_id\": \"l/1\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.arguments.dump());
    server.clearRequests();
    EXPECT_EQ(call(c.call.tool, c.call.arguments).text, c.text);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].target, c.target);
  }
}

TEST_F(MCP, TheToolsServedAreTheOnesTheFlagsChoose) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> listed;
  };
  std::vector<Case> cases = {
      {{"--read-only"}, {"overview", "addresses_show", "activity", "scheduled_show"}},
      {{"--tools", "send, dns", "--tools", "activity"}, {"dns", "activity", "send"}},
      {{"--read-only", "--exclude-tools", "activity,overview"},
       {"addresses_show", "scheduled_show"}},
      {{"--tools", "send,dns", "--exclude-tools", "send"}, {"dns"}},
      {{"--read-only", "--tools", "send,overview"}, {"overview"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    flags = c.flags;
    EXPECT_EQ(listed(), c.listed);
  }

  // A tool that is not served is answered as one that does not exist.
  flags = {"--read-only"};
  auto replies =
      serve({request(1, "tools/call", {{"name", "send"}, {"arguments", json::object()}}),
             request(2, "tools/call", {{"name", "sned"}, {"arguments", json::object()}})});
  EXPECT_EQ(replies[1]["error"].dump(), R"({"code":-32602,"message":"Unknown tool: send"})");
  EXPECT_EQ(replies[2]["error"].dump(), R"({"code":-32602,"message":"Unknown tool: sned"})");
}

TEST_F(MCP, AFlagThatNamesNoToolOrNoPatternOrAnAuditLogThatCannotBeOpenedStopsItAtStart) {
  std::string log = (configDir() / "audit.log").string();
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"--tools", "overview,sned", "--audit-log", log},
       "Error: --tools names \"sned\", which is no tool. The tools are overview, dns, "
       "addresses_show, addresses_new, addresses_edit, addresses_pause, addresses_resume, "
       "addresses_destroy, activity, send, scheduled_show, scheduled_cancel.\n"},
      {{"--exclude-tools", "Send"},
       "Error: --exclude-tools names \"Send\", which is no tool. The "
       "tools are overview, dns, addresses_show, addresses_new, "
       "addresses_edit, addresses_pause, addresses_resume, "
       "addresses_destroy, activity, send, scheduled_show, "
       "scheduled_cancel.\n"},
      {{"--allow-recipients", "@example.com,*@example.net", "--audit-log", log},
       "Error: --allow-recipients takes whole addresses (ana@example.com), domains "
       "(@example.com) and domains with their subdomains (@*.example.com), not "
       "\"*@example.net\".\n"},
      {{"--allow-destinations", "http://hooks.example.com/"},
       "Error: --allow-destinations takes whole addresses (ana@example.com), domains "
       "(@example.com), domains with their subdomains (@*.example.com) and https:// URL "
       "prefixes (https://hooks.example.com/), not \"http://hooks.example.com/\".\n"},
      {{"--audit-log", (configDir() / "no-folder" / "audit.log").string()},
       "Error: Couldn't open the audit log " + (configDir() / "no-folder" / "audit.log").string() +
           ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    CommandResult r = runCommand(withArgs({"mcp"}, c.flags), initializeInput());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
  // A mistake in another flag leaves no audit log behind.
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(MCP, FlagsThatLeaveNoToolStopItAtStartNamingThem) {
  std::string log = (configDir() / "audit.log").string();
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"--read-only", "--tools", "send", "--audit-log", log},
       "Error: No tool is left to serve with --read-only --tools send. --read-only serves only "
       "the tools that read: overview, addresses_show, activity, scheduled_show.\n"},
      {{"--tools", "", "--confirm"},
       "Error: No tool is left to serve with --tools \"\". Name at least one tool in --tools, such "
       "as "
       "overview.\n"},
      {{"--tools", "dns,send", "--exclude-tools", "send", "--exclude-tools", "dns"},
       "Error: No tool is left to serve with --tools dns,send --exclude-tools send,dns. Name at "
       "least "
       "one tool in --tools that --exclude-tools doesn't name.\n"},
      {{"--exclude-tools",
        "overview,dns,addresses_show,addresses_new,addresses_edit,addresses_pause,addresses_resume,"
        "addresses_destroy,activity,send,scheduled_show,scheduled_cancel"},
       "Error: No tool is left to serve with --exclude-tools "
       "overview,dns,addresses_show,addresses_new,addresses_edit,addresses_pause,addresses_resume,"
       "addresses_destroy,activity,send,scheduled_show,scheduled_cancel. Leave at least one tool "
       "out of "
       "--exclude-tools.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    CommandResult r = runCommand(withArgs({"mcp"}, c.flags), initializeInput());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

// ODX_MCP_PROGRESS_INTERVAL, a setting for tests, makes a long call report its progress that
// often instead of every ten seconds.
TEST_F(MCP, TheProgressIntervalCanBeSetForTests) {
  server.on("GET", "/domains")
      .reply(testlib::Reply(200, page({}), {}, std::chrono::milliseconds(600)));
  environment.set("ODX_MCP_PROGRESS_INTERVAL", "20ms");
  json call = request(
      1, "tools/call",
      {{"name", "overview"}, {"arguments", json::object()}, {"_meta", {{"progressToken", "p"}}}});
  CommandResult r = runCommand({"mcp"}, initializeInput() + call.dump() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines.front()["id"], 0);
  EXPECT_EQ(lines.back()["id"], 1);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], json({{"jsonrpc", "2.0"},
                              {"method", "notifications/progress"},
                              {"params", {{"progressToken", "p"}, {"progress", i}}}}));
  }
}

// A progress interval that is no length of time from 10ms to 1h stops it at start, before the
// audit log is opened.
TEST_F(MCP, AProgressIntervalThatCannotBeUsedStopsItAtStart) {
  std::string log = (configDir() / "audit.log").string();
  for (std::string value : {"soon", "0", "9ms", "61m", "-1s"}) {
    SCOPED_TRACE(value);
    environment.set("ODX_MCP_PROGRESS_INTERVAL", value);
    CommandResult r = runCommand({"mcp", "--audit-log", log}, initializeInput());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: ODX_MCP_PROGRESS_INTERVAL is \"" + value +
                         "\", not a length of time from 10ms to 1h\n");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(MCP, OnATerminalItSaysOnceWhatItIsAndServesAllTheSame) {
  Streams streams(initializeInput());
  commands::World terminal = world(streams);
  terminal.io.terminalFd = 0;
  ASSERT_EQ(commands::Run({"mcp"}, terminal), 0);
  EXPECT_EQ(streams.err.str(),
            "ondrix mcp is a server for an AI assistant, which starts it and talks to it on "
            "standard input and output (to add it to Claude Code: claude mcp add ondrix -- "
            "ondrix mcp); it serves until its input ends.\n");
  EXPECT_THAT(streams.out.str(), StartsWith(R"({"jsonrpc":"2.0","id":0,"result":{)"));
}

TEST_F(MCP, TheInstructionsGainALineThatSaysWhichGuardsAreOn) {
  flags = {"--allow-recipients", "@example.net", "--confirm", "--read-only"};
  std::string instructions = serve({})[0]["result"]["instructions"];
  EXPECT_THAT(instructions,
              ::testing::EndsWith(
                  "confirm them with the user first.\n"
                  "Guards are on: send reaches only recipients matching @example.net; the user "
                  "confirms each pause, delete, send and cancel in a form the client shows. A call "
                  "a guard refuses fails the same way again, so tell the user rather than retry."));
  // Choosing tools and keeping a trail guard nothing the assistant has to know of.
  flags = {"--read-only", "--audit-log", (configDir() / "audit.log").string()};
  EXPECT_EQ(serve({})[0]["result"]["instructions"].get<std::string>().find("Guards"),
            std::string::npos);
}

TEST_F(MCP, AllowlistsRefuseWhatLiesOutsideThemAndMakeNoRequest) {
  flags = {"--allow-recipients", "ana@example.net,@*.example.org", "--allow-destinations",
           "@example.net,https://hooks.example.net/in"};
  std::vector<Call> refused = {
      {"send",
       {{"from", "hello@example.com"},
        {"to", {"Ana <ana@example.net>"}},
        {"cc", {"bo@mail.example.org"}},
        {"bcc", {"Boss <x@evil.example>"}},
        {"text", "Hi"}}},
      {"addresses_new",
       {{"address", "new@example.com"},
        {"destinations", {"you@example.net", "https://hooks.example.net/inbox"}}}},
      {"addresses_edit",
       {{"address", "hello@example.com"}, {"destinations", {"you@example.net.evil.example"}}}},
      {"addresses_new",
       {{"address", "new@example.com"}, {"destinations", {"bob@evil.example@example.net"}}}},
      {"addresses_edit",
       {{"address", "hello@example.com"},
        {"destinations", {"https://hooks.example.net/in/.%2e/inbox"}}}},
  };
  auto results = callAll(refused);
  EXPECT_EQ(results[3].text,
            "The destination \"bob@evil.example@example.net\" isn't allowed "
            "(--allow-destinations @example.net,https://hooks.example.net/in): it is not one "
            "plain email address, so nothing was changed.");
  EXPECT_EQ(results[4].text,
            "The destination \"https://hooks.example.net/in/.%2e/inbox\" isn't allowed "
            "(--allow-destinations @example.net,https://hooks.example.net/in): its path has . or "
            ".. segments, which lead to another path, so nothing was changed.");
  EXPECT_EQ(results[0].text,
            "The recipient \"x@evil.example\" isn't allowed (--allow-recipients "
            "ana@example.net,@*.example.org), so nothing was sent.");
  EXPECT_EQ(results[1].text,
            "The destination \"https://hooks.example.net/inbox\" isn't allowed "
            "(--allow-destinations @example.net,https://hooks.example.net/in), so nothing was "
            "changed.");
  EXPECT_EQ(results[2].text,
            "The destination \"you@example.net.evil.example\" isn't allowed "
            "(--allow-destinations @example.net,https://hooks.example.net/in), so nothing was "
            "changed.");
  for (const auto& result : results) EXPECT_TRUE(result.isError);
  EXPECT_TRUE(server.requests().empty());

  // What lies inside goes through; an edit without destinations is not held.
  server.on("POST", kOutbound).reply(202, R"({"status":"queued","logs":[]})");
  server.on("POST", kAliases).reply(201, R"({"id":7})");
  scriptHello({"PUT"});
  results = callAll({
      {"send",
       {{"from", "hello@example.com"},
        {"to", {"Ana <ana@EXAMPLE.net>"}},
        {"bcc", {"bo@example.org"}},
        {"text", "Hi"}}},
      {"addresses_new",
       {{"address", "new@example.com"},
        {"destinations", {"you@example.net", "https://hooks.example.net/in/1"}}}},
      {"addresses_edit", {{"address", "hello@example.com"}, {"important_only", true}}},
  });
  for (const auto& result : results) EXPECT_FALSE(result.isError) << result.text;
}

TEST_F(MCP, WithConfirmAClientThatCannotAskGetsTheReasonAndNothingIsDone) {
  flags = {"--confirm"};
  // Said once, at the handshake, so that whoever reads the server's log learns why.
  expectedErr =
      "ondrix mcp: this client declares no form elicitation, so it cannot show the user the "
      "question that --confirm asks; addresses_pause, addresses_destroy, send and "
      "scheduled_cancel will refuse every call.\n";
  const std::string reason =
      "The user must confirm this (--confirm), which needs a client that can show them a form "
      "(MCP elicitation); this client can't, so nothing was done.";
  scriptHello({"PUT"});
  auto results = callAll({
      {"addresses_pause", {{"address", "hello@example.com"}}},
      {"addresses_destroy", {{"address", "hello@example.com"}}},
      {"send", {{"from", "hello@example.com"}, {"to", {"ana@example.net"}}, {"text", "Hi"}}},
      {"scheduled_cancel", {{"log_id", "l1"}}},
      // Tools that neither pause, delete, send nor cancel act as they did.
      {"addresses_resume", {{"address", "hello@example.com"}}},
  });
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i].text, reason);
    EXPECT_TRUE(results[i].isError);
  }
  EXPECT_FALSE(results[4].isError) << results[4].text;
  EXPECT_TRUE(server.requests("DELETE", kHello).empty());
  EXPECT_TRUE(server.requests("POST", kOutbound).empty());
  EXPECT_EQ(server.requests("PUT", kHello).size(), 1u);
}

TEST_F(MCP, WithConfirmNobodyIsAskedAboutAnAliasThatIsntThere) {
  flags = {"--confirm"};
  clientCapabilities = {{"elicitation", json::object()}};
  scriptHello({});
  auto results = callAll({
      {"addresses_destroy", {{"address", "gone@example.com"}}},
      {"addresses_pause", {{"address", "gone@example.com"}, {"mode", "hold"}}},
  });
  for (const auto& result : results) {
    EXPECT_EQ(result.text, "gone@example.com isn't an alias on example.com.");
    EXPECT_TRUE(result.isError);
  }
  EXPECT_EQ(serverRequests, std::vector<nlohmann::ordered_json>{});
}

TEST_F(MCP, TheAuditLogHoldsALineForEachCallThatChangesSomething) {
  wallClock = [] { return std::time_t{1777629600}; };  // 2026-05-01T10:00:00Z
  std::string log = (configDir() / "audit.log").string();
  flags = {"--audit-log", log, "--allow-recipients", "@example.net"};
  server.on("GET", "/domains").reply(200, page({}));
  server.on("POST", kOutbound)
      .reply(202, R"({"status":"queued","logs":[{"recipient":"ana@example.net","log_id":"l1"}]})");
  scriptHello({"PUT"});
  callAll({
      {"overview", nullptr},
      {"send",
       {{"from", "hello@example.com"},
        {"to", {"ana@example.net"}},
        {"subject", "Hi"},
        {"html", "<p>secret</p>"}}},
      {"send", {{"from", "hello@example.com"}, {"to", {"x@evil.example"}}, {"text", "secret"}}},
      {"addresses_resume", {{"address", "hello@example.com"}}},
      {"addresses_destroy", {{"address", "gone@example.com"}}},
  });
  struct stat info;
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::ifstream file(log);
  std::map<std::string, json> byWhat;  // by tool and first recipient or address
  for (std::string line; std::getline(file, line);) {
    json record = json::parse(line);
    EXPECT_EQ(record["time"], "2026-05-01T10:00:00Z");
    record.erase("time");
    const json& arguments = record["arguments"];
    std::string what =
        record["tool"].get<std::string>() + " " +
        (arguments.contains("to") ? arguments["to"][0] : arguments["address"]).get<std::string>();
    byWhat[what] = record;
  }
  EXPECT_EQ(byWhat.size(), 4u);
  EXPECT_EQ(byWhat["send ana@example.net"].dump(),
            R"({"arguments":{"from":"hello@example.com","subject":"Hi","to":["ana@example.net"]},)"
            R"("decision":"allowed","log_ids":["l1"],"outcome":"ok","tool":"send"})");
  EXPECT_EQ(
      byWhat["send x@evil.example"].dump(),
      R"({"arguments":{"from":"hello@example.com","to":["x@evil.example"]},"decision":"refused",)"
      R"("error":"The recipient \"x@evil.example\" isn't allowed (--allow-recipients )"
      R"(@example.net), so nothing was sent.","outcome":"error","tool":"send"})");
  EXPECT_EQ(byWhat["addresses_resume hello@example.com"]["outcome"], "ok");
  EXPECT_EQ(byWhat["addresses_destroy gone@example.com"]["error"],
            "gone@example.com isn't an alias on example.com.");
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
class ConcurrencyMCP : public MCP {};

TEST_F(ConcurrencyMCP, CallsRunSideBySideAndEachIsAnsweredUnderItsOwnId) {
  constexpr int calls = 12;
  constexpr auto delay = std::chrono::milliseconds(400);
  server.on("GET", kAliases).handle([&](const testlib::RecordedRequest& sent) {
    return testlib::Reply(200, page({json{{"alias", sent.queryValue("query")}}.dump()}), {}, delay);
  });
  std::vector<Call> each;
  for (int i = 0; i < calls; ++i) {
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
