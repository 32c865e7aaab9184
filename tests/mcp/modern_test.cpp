// The protocol of 2026-07-28 as transcripts: requests that name their version and capabilities
// in _meta, answered on what each declares, beside the sessions begun with initialize; and a
// question for the user that goes back in the reply, with a requestState that only an honest
// retry of the very same call can redeem. Each line is answered before the next is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connection.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;
using namespace std::chrono_literals;
using nlohmann::json;

// A fragment to be placed among the members of "params", not a whole object. Its capabilities are
// empty, so a tool called with it finds that the user cannot be asked.
constexpr char kMeta[] =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
// Declares form elicitation, which is what makes canAskUser() true for "ask". It names the client
// too, which kMeta leaves out and is answered without.
constexpr char kFormsMeta[] =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientInfo":{"name":"test-client","version":"1.0.0"},"io.modelcontextprotocol/clientCapabilities":{"elicitation":{"form":{}}}})";
// The end of each successful result of this protocol version. Error replies do not carry it, so
// errorReply leaves it out.
constexpr char kServerInfo[] =
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"test-server","version":"9.8.7"}})";

// The id goes in as raw JSON, so a text id must bring its own quotes: 1 gives "id":1 and R"("d")"
// gives "id":"d". The params are bare members without braces, and the comma before the meta is
// written only if there are some, or the line would not parse.
std::string modernRequest(std::string_view id, std::string_view method,
                          std::string_view params = "", std::string_view meta = kMeta) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":")" + std::string(method) +
         R"(","params":{)" + std::string(params) + (params.empty() ? "" : ",") + std::string(meta) +
         "}}";
}

// The arguments are a whole JSON object, while "more" holds further bare members such as the
// inputResponses and requestState of a retry. The default meta declares forms, unlike that of
// modernRequest, so a call may ask the user unless kMeta is passed.
std::string modernCall(std::string_view id, std::string_view tool, std::string_view arguments,
                       std::string_view more = "", std::string_view meta = kFormsMeta) {
  return modernRequest(id, "tools/call",
                       R"("name":")" + std::string(tool) + R"(","arguments":)" +
                           std::string(arguments) + (more.empty() ? "" : ",") + std::string(more),
                       meta);
}

// The text passes through json().dump() so that quotes inside it are escaped as the server writes
// them; the message about a missing property "text" depends on this. The rest is compared byte for
// byte, key order included.
std::string modernText(std::string_view id, std::string_view text, bool isError = false) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"result":{"resultType":"complete","content":[{"type":"text","text":)" +
         json(text).dump() + R"(}],"isError":)" + (isError ? "true" : "false") + "," + kServerInfo +
         "}}";
}

// For refusals at the level of the protocol. A call that reached a tool's checks but went wrong is
// a result with isError true instead, which modernText builds.
std::string errorReply(std::string_view id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" +
         std::to_string(code) + R"(,"message":)" + json(message).dump() + "}}";
}

// "ask" puts a question about its text to the user and says what became of it.
Catalog questionCatalog() {
  Catalog catalog{{"test-server", "9.8.7", "Use the tools."}, {}};
  // Each outcome has its own text, so a reply tells which branch ran. The second value of
  // ToolResult is the isError of the reply: being unable to ask is an error, but a user who
  // declines or cancels is not.
  catalog.tools.push_back(
      {"ask", "Ask the user.", {}, echoSchema(), [](const json& arguments, ToolCall& call) {
         if (!call.canAskUser()) return ToolResult{"cannot ask", true};
         auto answer = call.askUser("Delete " + arguments["text"].get<std::string>() + "?");
         // This test must come before the answer is dereferenced below, since a failed result
         // holds no UserAnswer.
         if (!answer) return ToolResult{answer.error().text(), true};
         if (*answer == UserAnswer::accepted) return ToolResult{"accepted", false};
         return ToolResult{*answer == UserAnswer::declined ? "declined" : "cancelled", false};
       }});
  // A second tool that takes the same arguments as "ask", so a state given for "ask" can be sent
  // with a call that differs in the tool's name alone.
  catalog.tools.push_back({"echo",
                           "Say the text back.",
                           {true, false, std::nullopt, false},
                           echoSchema(),
                           [](const json& arguments, ToolCall&) {
                             return ToolResult{arguments["text"].get<std::string>(), false};
                           }});
  return catalog;
}

// A connection on a clock the test moves, with a key of fixed bytes.
class ModernClient {
 public:
  // Clients made with the default byte draw the same key, and a test passes another byte to get a
  // server whose states this one must not accept.
  explicit ModernClient(Catalog catalog = questionCatalog(), unsigned char keyByte = 7)
      : catalog_(std::move(catalog)), connection_(catalog_, out_, options(keyByte)) {}

  // The lines written in answer to one line of input.
  std::vector<std::string> send(const std::string& line) {
    // Calls may run on other threads, so the output is read only after waitIdle; otherwise a reply
    // could be missed here and turn up in the answer to the next line.
    connection_.receive(line);
    connection_.waitIdle();
    std::string written = out_.str();
    // The view points into the local copy, which has to outlive the split; a view of out_.str()
    // itself would dangle. Starting at seen_ skips the replies that earlier sends returned.
    auto lines = splitLines(std::string_view(written).substr(seen_));
    seen_ = written.size();
    return lines;
  }

  // Time moves only through this call, so a state's age is exact however slowly the test runs.
  void advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  // The clock's lambda holds this, so the client must stay where it was built. The atomic member
  // sees to that, as it makes the class neither copyable nor movable.
  ServeOptions options(unsigned char keyByte) {
    ServeOptions options;
    options.now = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_));
    };
    // Fills whatever length is asked for with the one byte, so nothing drawn from it differs
    // between two draws of the same length.
    options.random = [keyByte](std::span<unsigned char> out) -> Result<> {
      std::fill(out.begin(), out.end(), keyByte);
      return {};
    };
    return options;
  }

  // The order of members matters. The connection uses the catalog, the clock and the output, so
  // they are declared before it: they are built first and destroyed after it.
  Catalog catalog_;
  // Atomic because the server may read the clock from a call's thread while the test's thread
  // holds the client.
  std::atomic<int64_t> now_ = 1'000'000'000;
  std::ostringstream out_;
  Connection connection_;
  size_t seen_ = 0;
};

// The state is opaque to a client, so a test takes it from the very reply it checks and passes it
// in here; the comparison then covers everything around it.
std::string questionReply(std::string_view id, std::string_view message, std::string_view state) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"result":{"resultType":"input_required","inputRequests":{"question":{"method":"elicitation/create","params":{"mode":"form","message":)" +
         json(message).dump() +
         R"(,"requestedSchema":{"type":"object","properties":{}}}}},"requestState":)" +
         json(state).dump() + "," + kServerInfo + "}}";
}

// The requestState of an input_required reply.
std::string stateOf(const std::vector<std::string>& lines) {
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns a string. The check for no lines then keeps lines[0] from being read out of range.
  EXPECT_EQ(lines.size(), 1u);
  if (lines.empty()) return "";
  return json::parse(lines[0])["result"]["requestState"].get<std::string>();
}

// Gives the members for the "more" of modernCall. The key "question" has to match the one under
// inputRequests in questionReply, as it ties the answer to what was asked.
std::string answered(std::string_view state, std::string_view action = "accept") {
  return R"("inputResponses":{"question":{"action":")" + std::string(action) +
         R"(","content":{}}},"requestState":)" + json(state).dump();
}

TEST(Modern, DiscoverToolsListAndCallsAnswerWhatEachRequestDeclares) {
  Catalog catalog{{"test-server", "9.8.7", "Use the tools."}, {}};
  // A catalog with echo alone keeps the expected tools/list reply to one entry.
  catalog.tools.push_back({"echo",
                           "Say the text back.",
                           {true, false, std::nullopt, false},
                           echoSchema(),
                           [](const json& arguments, ToolCall&) {
                             return ToolResult{arguments["text"].get<std::string>(), false};
                           }});
  ModernClient client(catalog);
  // Discovery lists the versions newest first, and includes those that are spoken only after
  // initialize; naming one of these in _meta is refused, as the next test shows.
  EXPECT_EQ(
      client.send(modernRequest(R"("d")", "server/discover")),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"d","result":{"resultType":"complete","supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"capabilities":{"tools":{"listChanged":false}},"instructions":"Use the tools.","ttlMs":300000,"cacheScope":"private",)" +
          std::string(kServerInfo) + "}}"}));
  // Of the four annotation values, the one left as nullopt does not appear in the reply, while
  // those set to false are written out.
  EXPECT_EQ(
      client.send(modernRequest("1", "tools/list")),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","tools":[{"name":"echo","description":"Say the text back.","inputSchema":{"type":"object","properties":{"text":{"type":"string","description":"what to say"}},"required":["text"],"additionalProperties":false},"annotations":{"readOnlyHint":true,"idempotentHint":false,"openWorldHint":false}}],"ttlMs":300000,"cacheScope":"private",)" +
          std::string(kServerInfo) + "}}"}));
  EXPECT_EQ(client.send(modernCall("2", "echo", R"({"text":"hi"})")),
            (std::vector<std::string>{modernText("2", "hi")}));
  // Arguments that do not fit the schema come back as a tool result with isError true, so the
  // handler never meets a missing "text". An unknown tool, next, is a protocol error with code
  // -32602 instead.
  EXPECT_EQ(client.send(modernCall("3", "echo", "{}")),
            (std::vector<std::string>{
                modernText("3", R"(validating "arguments": missing property "text")", true)}));
  EXPECT_EQ(client.send(modernCall("4", "nope", "{}")),
            (std::vector<std::string>{errorReply("4", -32602, "Unknown tool: nope")}));
  EXPECT_EQ(client.send(modernRequest("5", "tools/list", R"("cursor":"2")")),
            (std::vector<std::string>{errorReply("5", -32602, "Invalid params: unknown cursor")}));
}

TEST(Modern, RequestsWithoutTheirMetaOrOfAVersionNobodySpeaksOrRemovedAreRefused) {
  // One message serves each way the meta can be wrong, whether a key is missing or has the wrong
  // type, so the cases below differ only in their ids.
  const std::string malformed =
      R"(Invalid params: a request of protocol version 2026-07-28 carries "_meta" with "io.modelcontextprotocol/protocolVersion" (a string) and "io.modelcontextprotocol/clientCapabilities" (an object))";
  ModernClient client;
  // The cases share one connection and their order matters. The two without _meta are refused
  // because of the requests before them; on a fresh connection the same ping is answered with
  // kPong, as the next test shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // The capabilities, or the version, missing or of the wrong type.
      {modernRequest("1", "tools/list", "",
                     R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})"),
       errorReply("1", -32602, malformed)},
      {modernRequest("2", "tools/list", "",
                     R"("_meta":{"io.modelcontextprotocol/clientCapabilities":{}})"),
       errorReply("2", -32602, malformed)},
      {modernRequest(
           "3", "server/discover", "",
           R"("_meta":{"io.modelcontextprotocol/protocolVersion":20260728,"io.modelcontextprotocol/clientCapabilities":{}})"),
       errorReply("3", -32602, malformed)},
      {modernRequest(
           "4", "tools/list", "",
           R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]})"),
       errorReply("4", -32602, malformed)},
      // Once a request of 2026-07-28 has come, one without _meta is malformed, ping too.
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})", errorReply("5", -32602, malformed)},
      {kPing, errorReply("1", -32602, malformed)},
      // A version nobody speaks, and one spoken only after initialize.
      {modernRequest(
           "6", "tools/list", "",
           R"("_meta":{"io.modelcontextprotocol/protocolVersion":"1900-01-01","io.modelcontextprotocol/clientCapabilities":{}})"),
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"1900-01-01"}}})"},
      {modernRequest(
           "7", "server/discover", "",
           R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}})"),
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"2025-11-25"}}})"},
      // The methods the version removed, and those never offered.
      {modernRequest("8", "ping"), errorReply("8", -32601, "Method not found: ping")},
      {modernRequest("9", "logging/setLevel", R"("level":"debug")"),
       errorReply("9", -32601, "Method not found: logging/setLevel")},
      {modernRequest("10", "resources/list"),
       errorReply("10", -32601, "Method not found: resources/list")},
      // No batches.
      {"[" + modernRequest("11", "tools/list") + "]",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: protocol version 2026-07-28 takes one message per line, not a batch"}})"},
  };
  // Each line must give exactly one reply, so a refusal followed by a second line would fail too.
  // The trace names the input, since the loop hides which case it was.
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client.send(line), (std::vector<std::string>{expected}));
  }
}

// Each block starts a fresh connection, because what came earlier on it decides how a request
// without _meta is read and whether one with a version is taken.
TEST(Modern, TheErasMixOnlyAsFarAsAClientFallsBack) {
  const std::string afterInitialize =
      "Invalid Request: this connection holds a session of protocol version 2025-11-25, begun "
      "with initialize; a request that names its version in _meta needs a connection without "
      "one";
  {
    // A legacy client probes first, then opens a session; from then on it is the session's.
    ModernClient client;
    EXPECT_EQ(client.send(kPing), (std::vector<std::string>{kPong}));
    // With no version in _meta and no earlier request of the newer protocol, this is read as a
    // legacy request, and there the method does not exist. Neither probe stops the initialize that
    // follows.
    EXPECT_EQ(
        client.send(R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{}})"),
        (std::vector<std::string>{errorReply("2", -32601, "Method not found: server/discover")}));
    // The reply is not checked here. From this line on the connection holds a session, and
    // requests that name their version are refused with -32600.
    client.send(initializeLine("2025-11-25"));
    EXPECT_EQ(client.send(modernRequest("3", "tools/list")),
              (std::vector<std::string>{errorReply("3", -32600, afterInitialize)}));
    EXPECT_EQ(client.send(callLine("4", "echo", R"({"text":"legacy"})")),
              (std::vector<std::string>{textReply("4", "legacy")}));
    // Keys of the protocol's own prefix that name no version, as the session's own revision or
    // an extension may send them, leave a request the session's, as before the newer era.
    EXPECT_EQ(
        client.send(
            R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"task"},"_meta":{"io.modelcontextprotocol/related-task":{"taskId":"t1"}}}})"),
        (std::vector<std::string>{textReply("5", "task")}));
    // Capabilities without a version do not make a request a modern one. Only the start of the
    // reply is compared: "tools" comes first in the result, where a modern reply would begin with
    // "resultType".
    auto listed = client.send(
        R"({"jsonrpc":"2.0","id":6,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}}})");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].starts_with(R"({"jsonrpc":"2.0","id":6,"result":{"tools":[)"))
        << listed[0];
    // Sent once more to show that the two requests with other _meta keys did not loosen the
    // session's rule.
    EXPECT_EQ(client.send(modernRequest("7", "tools/list")),
              (std::vector<std::string>{errorReply("7", -32600, afterInitialize)}));
  }
  {
    // A client that probed, found a version it cannot use, and fell back to initialize.
    ModernClient client;
    EXPECT_EQ(client.send(modernCall("1", "echo", R"({"text":"modern"})")),
              (std::vector<std::string>{modernText("1", "modern")}));
    // Initialize is taken even after a modern call, and the reply has the legacy form without
    // resultType.
    EXPECT_EQ(
        client.send(initializeLine("2025-06-18", "2")),
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.8.7"},"instructions":"Use the tools."}})"}));
    // The bare ping works again, though it would have been refused as malformed between the modern
    // call and initialize.
    EXPECT_EQ(client.send(kPing), (std::vector<std::string>{kPong}));
    // The message names the version this session agreed on, 2025-06-18, where the first block's
    // said 2025-11-25.
    EXPECT_EQ(client.send(modernCall("3", "echo", R"({"text":"modern"})")),
              (std::vector<std::string>{
                  errorReply("3", -32600,
                             "Invalid Request: this connection holds a session of protocol "
                             "version 2025-06-18, begun with initialize; a request that names "
                             "its version in _meta needs a connection without one")}));
  }
}

TEST(ModernQuestions, GoBackInTheReplyAndOnlyTheAnswerToTheVerySameCallActs) {
  ModernClient client;
  // A client that declares no form elicitation is not asked.
  EXPECT_EQ(client.send(modernCall("1", "ask", R"({"text":"a"})", "", kMeta)),
            (std::vector<std::string>{modernText("1", "cannot ask", true)}));

  // Each round asks anew and so gets its own state. The ids 2 to 4 come back in each round, which
  // is allowed because the earlier requests that bore them have been answered.
  for (std::string_view action : {"accept", "decline", "cancel"}) {
    SCOPED_TRACE(action);
    auto asked = client.send(modernCall("2", "ask", R"({"text":"a"})"));
    std::string state = stateOf(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{questionReply("2", "Delete a?", state)}));
    std::string result = action == "accept"    ? "accepted"
                         : action == "decline" ? "declined"
                                               : "cancelled";
    // The retry has a new id, 3 instead of 2, but the same tool and arguments. The state is tied
    // to the call's content, not to its request id.
    EXPECT_EQ(client.send(modernCall("3", "ask", R"({"text":"a"})", answered(state, action))),
              (std::vector<std::string>{modernText("3", result)}));
    // Taken once: the same answer again acts on nothing.
    EXPECT_EQ(client.send(modernCall("4", "ask", R"({"text":"a"})", answered(state, action))),
              (std::vector<std::string>{modernText(
                  "4",
                  "The requestState has been used already, so nothing was done. Call the tool "
                  "again without it to ask the user anew.",
                  true)}));
  }

  // A state that came back without an answer to the question: the user is asked again.
  std::string state = stateOf(client.send(modernCall("5", "ask", R"({"text":"b"})")));
  // The state is sent without inputResponses, so there is nothing to act on and the reply is a
  // question again, not an error.
  auto again = client.send(
      modernCall("6", "ask", R"({"text":"b"})", R"("requestState":)" + json(state).dump()));
  EXPECT_EQ(again, (std::vector<std::string>{questionReply("6", "Delete b?", stateOf(again))}));
  // The clock has not moved and the random source repeats itself, so the difference between the
  // two states comes from neither of them.
  EXPECT_NE(stateOf(again), state);
}

// The refusals fall into two kinds: a state that is text but fails a check gives a tool error that
// says what to do next, and a member of the wrong JSON type gives a protocol error with code
// -32602.
TEST(ModernQuestions, AStateThatFailsAnyCheckActsOnNothingAndSaysWhy) {
  const std::string notOurs =
      "The requestState is not one this server gave, or it was changed on the way, so nothing "
      "was done. Call the tool again without it to ask the user.";
  ModernClient client;
  // Same catalog, same time and the same call as the first client; the byte 8 instead of 7 is the
  // one difference, so the refusal of its state rests on the key.
  ModernClient other(questionCatalog(), 8);
  std::string state = stateOf(client.send(modernCall("1", "ask", R"({"text":"a"})")));
  std::string foreign = stateOf(other.send(modernCall("1", "ask", R"({"text":"a"})")));
  // The same bytes under one bit more or less, wherever it is.
  std::string altered = state;
  // Picks B if the character is already A, so the copy is sure to differ from the original while
  // keeping its length.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  std::string cut = state.substr(0, state.size() - 4);

  // The name goes into the trace, since the input lines are long and much alike.
  struct Case {
    std::string name;
    std::string line;
    std::string reply;
  };
  // All the cases go to the client that gave the state, and each has its own id, so a reply cannot
  // pass for that of another case. The state itself is unaltered in the cases of other arguments
  // and another tool, which shows that being genuine is not enough.
  const std::vector<Case> cases = {
      {"made up", modernCall("2", "ask", R"({"text":"a"})", answered("yes please")),
       modernText("2", notOurs, true)},
      {"altered", modernCall("3", "ask", R"({"text":"a"})", answered(altered)),
       modernText("3", notOurs, true)},
      {"cut short", modernCall("4", "ask", R"({"text":"a"})", answered(cut)),
       modernText("4", notOurs, true)},
      {"another server's", modernCall("5", "ask", R"({"text":"a"})", answered(foreign)),
       modernText("5", notOurs, true)},
      {"other arguments", modernCall("6", "ask", R"({"text":"b"})", answered(state)),
       modernText("6",
                  "The requestState was given for this tool with other arguments, so nothing "
                  "was done. Call the tool again without it to ask the user about these.",
                  true)},
      {"another tool", modernCall("7", "echo", R"({"text":"a"})", answered(state)),
       modernText("7",
                  "The requestState was given for a call of another tool, so nothing was done.",
                  true)},
      {"an answer without its state",
       modernCall("8", "ask", R"({"text":"a"})",
                  R"("inputResponses":{"question":{"action":"accept"}})"),
       modernText("8",
                  "The inputResponses came without the requestState they answer, so nothing was "
                  "done. Call the tool again without them to ask the user.",
                  true)},
      {"a state that is no text",
       modernCall("9", "ask", R"({"text":"a"})", R"("requestState":{"serial":1})"),
       errorReply("9", -32602, R"(Invalid params: "requestState" must be a string)")},
      {"answers that are no object",
       modernCall("10", "ask", R"({"text":"a"})",
                  R"("inputResponses":["accept"],"requestState":)" + json(state).dump()),
       errorReply("10", -32602, R"(Invalid params: "inputResponses" must be an object)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client.send(c.line), (std::vector<std::string>{c.reply}));
  }
  // None of them used the state up: the honest retry still acts.
  EXPECT_EQ(client.send(modernCall("11", "ask", R"({"text":"a"})", answered(state))),
            (std::vector<std::string>{modernText("11", "accepted")}));
}

// Two states are made 9 min 59 s apart, so that one step of a second takes the first over the
// limit and leaves the second well within it.
TEST(ModernQuestions, AStateExpiresWithTheTimeTheUserHasToAnswer) {
  ModernClient client;
  std::string late = stateOf(client.send(modernCall("1", "ask", R"({"text":"a"})")));
  client.advance(9min + 59s);
  std::string inTime = stateOf(client.send(modernCall("2", "ask", R"({"text":"a"})")));
  // Now the first state is exactly 10 minutes old and the second is 1 second old. The first must
  // already be refused, so the limit itself counts as expired.
  client.advance(1s);
  EXPECT_EQ(client.send(modernCall("3", "ask", R"({"text":"a"})", answered(late))),
            (std::vector<std::string>{modernText(
                "3",
                "The requestState has expired (the user has 10 minutes to answer), so nothing was "
                "done. Call the tool again without it to ask the user anew.",
                true)}));
  // Accepting the second state shows that expiry goes by the age of each state, and that refusing
  // the late one did not touch the other.
  EXPECT_EQ(client.send(modernCall("4", "ask", R"({"text":"a"})", answered(inTime))),
            (std::vector<std::string>{modernText("4", "accepted")}));
}

}  // namespace
}  // namespace odx::mcp
