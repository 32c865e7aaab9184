// The protocol as transcripts: client lines in, the exact server lines out. Each line is
// answered, its calls included, before the next is sent, so the order of the replies is fixed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcp/connection.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;

// One step of a transcript. The whole list in expect is compared, so a surplus line fails the test
// just as a missing one does.
struct Exchange {
  std::string send;
  // Left empty, it asserts silence, as for a notification. The answer to a batch is one array on
  // one line, so it counts as one element here.
  std::vector<std::string> expect;
};

// Plays the exchanges over a single Connection, so state such as the handshake carries from one to
// the next; a test that needs a fresh session calls this again. A catalog made by the default
// argument lives until the call returns, longer than the connection that uses it.
void expectTranscript(const std::vector<Exchange>& transcript,
                      const Catalog& catalog = testCatalog()) {
  // Declared before the connection, so it is destroyed after it and the connection never holds a
  // dead stream.
  std::ostringstream out;
  Connection connection(catalog, out, {});
  // How many bytes of out earlier exchanges have already accounted for.
  size_t seen = 0;
  for (const auto& exchange : transcript) {
    SCOPED_TRACE(exchange.send);
    connection.receive(exchange.send);
    // Calls may be answered from worker threads. Without this wait the output could be read before
    // the reply is in it, and the reply would then be charged to the next exchange.
    connection.waitIdle();
    // A named copy, because the string_view below points into it. When nothing new was written,
    // seen equals its size and substr gives an empty view rather than throwing.
    std::string written = out.str();
    EXPECT_EQ(splitLines(std::string_view(written).substr(seen)), exchange.expect);
    // Moves on even after a mismatch, so one wrong reply does not make the exchanges after it fail
    // too.
    seen = written.size();
  }
}

// The first four versions come back as asked and the last three get 2025-11-25. Among those is
// 2026-07-28, which is newer than the answer: initialize does not negotiate it, so it falls back
// like an unknown or an empty version.
TEST(Handshake, EchoesASupportedVersionAndOffersTheNewestForAnyOther) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2026-07-28", "2025-11-25"}, {"2024-10-07", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& [requested, answered] : cases) {
    SCOPED_TRACE(requested);
    // A new connection for each version, since a session refuses a second initialize.
    expectTranscript({
        {initializeLine(requested), {initializeReply(answered)}},
        {kInitialized, {}},
    });
  }
}

// The order of the lines is the test. The failed initializes 5 and 6 must leave the session
// unopened, or 7 would be refused as a repeat. The refused repeat 8 must in turn leave the session
// usable for call 9, which is served although notifications/initialized was never sent.
TEST(Handshake, OnlyPingAndInitializeAreServedBeforeIt) {
  expectTranscript({
      {kPing, {kPong}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: the session is not initialized; send initialize first"}})"}},
      {callLine("3", "echo", R"({"text":"hi"})"),
       {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: the session is not initialized; send initialize first"}})"}},
      // A client of a later protocol probes first; it must hear at once that we don't know it.
      {R"({"jsonrpc":"2.0","id":4,"method":"server/discover","params":{}})",
       {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: server/discover"}})"}},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize"})",
       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object"}})"}},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":20251125}})",
       {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params: \"protocolVersion\" must be a string"}})"}},
      {initializeLine("2025-06-18", "7"), {initializeReply("2025-06-18", "7")}},
      {initializeLine("2025-11-25", "8"),
       {R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid Request: the session is already initialized"}})"}},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})",
       {textReply("9", "hi")}},
  });
}

// The third field of the server info holds the instructions. When it is empty the reply has no
// "instructions" key at all, rather than an empty string. The catalog has no tools either, which
// must list as an empty array and not as an error.
TEST(Handshake, InstructionsAreLeftOutWhenEmpty) {
  Catalog catalog{{"bare", "1", ""}, {}};
  expectTranscript(
      {{initializeLine("2025-11-25"),
        {R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"bare","version":"1"}}})"}},
       {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
        {R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})"}}},
      catalog);
}

TEST(Ids, AreEchoedWithTheirTypeAndRefusedWhenNeitherStringNorInteger) {
  // Carries no "id" member, not even null, since there is no valid id to echo.
  const std::string noId =
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string or an integer"}})";
  expectTranscript({
      {initializeLine("2025-11-25", R"("init")"), {initializeReply("2025-11-25", R"("init")")}},
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", {R"({"jsonrpc":"2.0","id":0,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"0","method":"ping"})",
       {R"({"jsonrpc":"2.0","id":"0","result":{}})"}},
      {R"({"jsonrpc":"2.0","id":-12,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":-12,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"\u00e9\n\"","method":"ping"})",
       {"{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\xa9\\n\\\"\",\"result\":{}}"}},
      {callLine("7", "echo", R"({"text":"a"})"), {textReply("7", "a")}},
      {callLine(R"("7")", "echo", R"({"text":"b"})"), {textReply(R"("7")", "b")}},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":1e30,"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", {noId}},
      {R"({"jsonrpc":"2.0","id":{"n":1},"method":"ping"})", {noId}},
  });
}

// The handshake comes first so that no error here is about a missing session, and the ping at the
// end shows that the session outlived the bad input. Whether a message has an id decides if it is
// answered: {"method":17} is as wrong as request 5 but gets nothing.
TEST(Errors, EachRequestThatIsNotOneGetsItsErrorAndNotificationsNone) {
  // Has no id even where the broken text visibly contains "id":1, because nothing is taken from a
  // line that does not parse as a whole.
  const std::string parseError =
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})";
  const std::string notObject =
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: not a JSON object"}})";
  expectTranscript({
      {initializeLine("2025-11-25"), {initializeReply("2025-11-25")}},
      // Not JSON.
      {"hello", {parseError}},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", {parseError}},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", {parseError}},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xffng\"}", {parseError}},
      {R"({"jsonrpc":"2.0","id":1,"method":"\ud800"})", {parseError}},
      // A NUL byte ends no message, though the JSON library would stop reading there.
      {kPing + std::string(1, '\0') + "garbage", {parseError}},
      // JSON, but not a request.
      {"42", {notObject}},
      {R"("ping")", {notObject}},
      {"null", {notObject}},
      {R"({"jsonrpc":"2.0","id":2})",
       {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: no \"method\""}})"}},
      {R"({"jsonrpc":"2.0","id":1.5})",
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: no \"method\""}})"}},
      {R"({"id":3,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})"}},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})"}},
      {R"({"jsonrpc":"2.0","id":5,"method":7})",
       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: \"method\" must be a string"}})"}},
      // A method we don't offer: the capabilities we don't declare, and a typo.
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})",
       {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: resources/list"}})"}},
      {R"({"jsonrpc":"2.0","id":7,"method":"Tools/List"})",
       {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: Tools/List"}})"}},
      // Notifications, well formed or not, and replies to requests we never sent: no answer.
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", {}},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})", {}},
      {R"({"jsonrpc":"1.0","method":"nonsense","params":[1]})", {}},
      {R"({"method":17})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":{}}})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", {}},
      {R"({"jsonrpc":"2.0","id":99,"result":{}})", {}},
      {R"({"jsonrpc":"2.0","id":98,"error":{"code":1,"message":"no"}})", {}},
      // Blank lines are no messages.
      {"", {}},
      {" \t\r", {}},
      {kPing, {kPong}},
  });
}

// The limit is tested from both sides. The refusal carries no id although the line has "id":1, and
// the million open brackets, which are not valid JSON either, get the nesting error instead of a
// parse error: depth is checked before parsing.
TEST(Errors, MessagesNestedTooDeeplyAreRefusedUnread) {
  // The message object and params add two levels around the brackets, so the total is depth + 2.
  // With the limit at 128, nested(126) reaches exactly 128 and is served, while nested(127)
  // reaches 129 and is refused.
  auto nested = [](size_t depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // No handshake is needed, as ping is served without one.
  expectTranscript({
      {nested(kMaxNesting - 2), {kPong}},
      // Brackets inside strings don't count.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")" + std::string(500, '[') +
           "\"}}",
       {kPong}},
      {nested(kMaxNesting - 1),
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: nested deeper than 128 levels"}})"}},
      {std::string(1000000, '['),
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: nested deeper than 128 levels"}})"}},
  });
}

// readOnlyHint and idempotentHint appear for each tool, false included; destructiveHint and
// openWorldHint appear where the tool sets them, so "echo" has just the latter, "fail" just the
// former, and "throws" and "wait" neither. A null cursor counts as none and gives the same list
// again, but any actual cursor is refused, since the list comes in one piece and no cursor is ever
// handed out.
TEST(ToolsList, ListsEveryToolInOrderWithTheHintsThatAreSet) {
  // Adjacent raw strings are joined by the compiler, so each list is still one expected line.
  expectTranscript({
      {initializeLine("2025-11-25"), {initializeReply("2025-11-25")}},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
       {R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)"
        R"({"name":"echo","description":"Say the text back.","inputSchema":{"type":"object","properties":{"text":{"type":"string","description":"what to say"}},"required":["text"],"additionalProperties":false},"annotations":{"readOnlyHint":true,"idempotentHint":false,"openWorldHint":false}},)"
        R"({"name":"fail","description":"Fail.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true}},)"
        R"({"name":"throws","description":"Throw.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"idempotentHint":false}},)"
        R"({"name":"wait","description":"Wait for the gate.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"idempotentHint":false}}]}})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":null,"_meta":{"x":1}}})",
       {R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
        R"({"name":"echo","description":"Say the text back.","inputSchema":{"type":"object","properties":{"text":{"type":"string","description":"what to say"}},"required":["text"],"additionalProperties":false},"annotations":{"readOnlyHint":true,"idempotentHint":false,"openWorldHint":false}},)"
        R"({"name":"fail","description":"Fail.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"destructiveHint":true,"idempotentHint":true}},)"
        R"({"name":"throws","description":"Throw.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"idempotentHint":false}},)"
        R"({"name":"wait","description":"Wait for the gate.","inputSchema":{"type":"object","additionalProperties":false},"annotations":{"readOnlyHint":false,"idempotentHint":false}}]}})"}},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"2"}})",
       {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params: unknown cursor"}})"}},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":[]})",
       {R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object"}})"}},
  });
}

// Two kinds of failure are kept apart. If the tool ran and failed, or its arguments object does
// not fit the schema, the reply is a result with isError true. If the request itself is unusable,
// it is a JSON-RPC error: {"text":["a"]} fails the schema and gives a result, while ["hi"] is no
// object and gives -32602. A handler that throws gives -32603 with a fixed message that reveals
// nothing of the exception.
TEST(ToolsCall, AnswersResultsErrorResultsAndProtocolErrors) {
  expectTranscript({
      {initializeLine("2025-11-25"), {initializeReply("2025-11-25")}},
      {callLine("1", "echo", R"({"text":"line one\nline \"two\""})"),
       {textReply("1", "line one\nline \"two\"")}},
      {callLine("2", "fail"), {textReply("2", "it failed", true)}},
      // Arguments that fail the schema: an error result, and the handler does not run.
      {callLine("3", "echo", "{}"),
       {textReply("3", R"(validating "arguments": missing property "text")", true)}},
      {callLine("4", "echo", R"({"text":"a","loud":true})"),
       {textReply("4", R"(validating "arguments": unexpected property "loud")", true)}},
      {callLine("5", "echo", R"({"text":["a"]})"),
       {textReply("5", R"(validating "arguments": property "text": expected string, got array)",
                  true)}},
      // Absent or null arguments are no arguments.
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"fail"}})",
       {textReply("6", "it failed", true)}},
      {callLine("7", "fail", "null"), {textReply("7", "it failed", true)}},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo"}})",
       {textReply("8", R"(validating "arguments": missing property "text")", true)}},
      // A request the call cannot be made of.
      {callLine("9", "nope"),
       {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Unknown tool: nope"}})"}},
      {callLine("10", "echo", R"(["hi"])"),
       {R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params: \"arguments\" must be an object"}})"}},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":1}})",
       {R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"Invalid params: \"name\" must be a string"}})"}},
      {R"({"jsonrpc":"2.0","id":12,"method":"tools/call"})",
       {R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object"}})"}},
      // A tool that breaks is a fault of the server, and the server goes on.
      {callLine("13", "throws"),
       {R"({"jsonrpc":"2.0","id":13,"error":{"code":-32603,"message":"Internal error"}})"}},
      {callLine("14", "echo", R"({"text":"still here"})"), {textReply("14", "still here")}},
  });
}

// Each bad byte becomes U+FFFD, the bytes ef bf bd. ff is never valid, and c3 opens a two-byte
// sequence that "(" cannot complete, so c3 is replaced and "(" is kept. The valid e2 80 a8,
// U+2028, passes unchanged.
TEST(ToolsCall, TextThatIsNotUtf8IsRepairedNotRefused) {
  // Name, version and instructions must be those that initializeReply expects, since that helper
  // is not given the catalog.
  Catalog catalog{{"test-server", "9.8.7", "Use the tools."}, {}};
  catalog.tools.push_back(
      {"bytes", "Raw bytes.", {}, noArguments(), [](const nlohmann::json&, ToolCall&) {
         // The space after \xa8 matters to the compiler: a hex escape runs on as long as hex
         // digits follow, so "\xa8end" would swallow the "e".
         return ToolResult{"ok \xff\xc3( \xe2\x80\xa8 end", false};
       }});
  expectTranscript(
      {{initializeLine("2025-11-25"), {initializeReply("2025-11-25")}},
       {callLine("1", "bytes"), {textReply("1", "ok \xef\xbf\xbd\xef\xbf\xbd( \xe2\x80\xa8 end")}}},
      catalog);
}

// The version agreed in the handshake decides, so the two sides need two connections, hence two
// transcripts. With 2025-03-26, replies stand in the order of their requests even though calls may
// finish in another order.
TEST(Batches, AreAnsweredAsOneArrayOnlyInTheVersionThatHasThem) {
  // Seven members that bring six replies: the notification leaves no gap or null in the array. The
  // inner [] is refused as a member that is no object, not as an empty batch, and the batch around
  // it goes on.
  const std::string batch =
      "[" + callLine("1", "echo", R"({"text":"a"})") + "," + kInitialized + "," +
      R"({"jsonrpc":"2.0","id":"p","method":"ping"},)" + callLine("2", "fail") + "," +
      R"({"jsonrpc":"2.0","id":3,"method":"nope"},[],)" + initializeLine("2025-03-26", "4") + "]";
  // A batch refused as a whole, whether too early or empty, gets a single error object and not an
  // array of one.
  expectTranscript({
      {"[" + kPing + "]",
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: a batch cannot come before initialize"}})"}},
      {initializeLine("2025-03-26"), {initializeReply("2025-03-26")}},
      {batch,
       {"[" + textReply("1", "a") + R"(,{"jsonrpc":"2.0","id":"p","result":{}},)" +
        textReply("2", "it failed", true) +
        R"(,{"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: nope"}})"
        R"(,{"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: not a JSON object"}})"
        R"(,{"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request: the session is already initialized"}}])"}},
      // Nothing to answer, nothing written.
      {"[" + kInitialized + R"(,{"jsonrpc":"2.0","id":5,"result":{}}])", {}},
      {"[]",
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: empty batch"}})"}},
  });
  // The ping inside the refused batch is not answered: the one error stands for the whole line and
  // has no id.
  expectTranscript({
      {initializeLine("2025-11-25"), {initializeReply("2025-11-25")}},
      {"[" + kPing + "]",
       {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: protocol version 2025-11-25 takes one message per line, not a batch"}})"}},
  });
}

}  // namespace
}  // namespace odx::mcp
