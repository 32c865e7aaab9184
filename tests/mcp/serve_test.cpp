// The transport around the protocol core: lines read from a stream with a length limit, replies
// written to a stream, and the end of input.
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <streambuf>
#include <string>

#include <nlohmann/json.hpp>

#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;

// Builds a server with the one tool echo. When calls is given, the handler keeps the bare pointer,
// so the counter must outlive the server. The handler reads text without testing for it and relies
// on echoSchema, which requires it to be a string.
Server echoServer(std::atomic<int>* calls = nullptr) {
  Server server({"test-server", "9.8.7", "Use the tools."});
  EXPECT_TRUE(server.addTool("echo", "Say the text back.", {true, false, std::nullopt, false},
                             echoSchema(), [calls](const nlohmann::json& arguments, ToolCall&) {
                               if (calls) ++*calls;
                               return ToolResult{arguments["text"].get<std::string>(), false};
                             }));
  return server;
}

// Serves the whole input and returns all that was written. The input is a finite string, so serve
// meets its end and returns by itself; an error it returns fails the test here, and the caller
// still gets the partial output.
std::string serveText(const Server& server, const std::string& input, ServeOptions options = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  auto served = server.serve(in, out, options);
  EXPECT_TRUE(served) << served.error().text();
  return out.str();
}

// Five kinds of line are mixed: ended by CRLF, ended by LF, empty, empty with CRLF, and unended.
// The empty lines and the initialized notification get no reply, so three replies remain, each
// ended by a single LF whatever the input used.
TEST(Serve, ReadsLinesEndingInLfOrCrLfAndALastLineWithoutEnding) {
  std::string input = initializeLine("2025-11-25") + "\r\n" + kInitialized + "\n\n" + kPing +
                      "\r\n\r\n" + callLine("2", "echo", R"({"text":"last"})");
  EXPECT_EQ(serveText(echoServer(), input),
            initializeReply("2025-11-25") + "\n" + kPong + "\n" + textReply("2", "last") + "\n");
  EXPECT_EQ(serveText(echoServer(), ""), "");
}

TEST(Serve, ALineOverTheLimitIsAnsweredWithAnErrorAndSkipped) {
  ServeOptions options;
  // The limit is exactly the length of the ping, 40 bytes, so a plain ping just fits. One extra
  // space makes 41 and is refused, as is the ping followed by a carriage return.
  options.maxLineBytes = kPing.size();
  std::string longer = R"({"jsonrpc":"2.0","id":1,"method":"ping" })";
  std::string tooLong =
      R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: message longer than )" +
      std::to_string(kPing.size()) + R"( bytes"}})";
  // The carriage return counts: only the line feed ends the line.
  std::string input =
      kPing + "\n" + longer + "\n" + kPing + "\r\n" + std::string(200000, 'x') + "\n" + kPing;
  // Each refused line gets one error without an id, even the one of 200000 bytes, and the ping
  // after it is still answered, which shows that reading resumes at the next line.
  EXPECT_EQ(serveText(echoServer(), input, options),
            kPong + "\n" + tooLong + "\n" + tooLong + "\n" + tooLong + "\n" + kPong + "\n");
}

TEST(Serve, LinesLongerThanOneReadAreWhole) {
  std::string text(300000, 'a');
  // One differing letter in the middle lets the comparison notice pieces joined in the wrong
  // order, which a run of equal letters would hide.
  text[150000] = 'b';
  std::string input = initializeLine("2025-11-25") + "\n" +
                      callLine("1", "echo", R"({"text":")" + text + R"("})") + "\n";
  EXPECT_EQ(serveText(echoServer(), input),
            initializeReply("2025-11-25") + "\n" + textReply("1", text) + "\n");
}

// Takes nothing: every write fails, as on a closed pipe.
class ClosedOutput : public std::streambuf {
 protected:
  // Returning eof, and a count of 0 below, is how a stream buffer reports failure; the ostream on
  // top then goes into its bad state.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// The reply to initialize is the first write and already fails. The hundred calls queued behind it
// must then not run, since nobody could receive their results, and serve returns an error instead
// of reading on to the end.
TEST(Serve, StopsReadingWhenRepliesCannotBeWritten) {
  // Declared before the server, whose handler keeps a pointer to it.
  std::atomic<int> calls = 0;
  Server server = echoServer(&calls);
  std::string input = initializeLine("2025-11-25") + "\n";
  for (int i = 0; i < 100; ++i)
    input += callLine(std::to_string(i), "echo", R"({"text":"x"})") + "\n";
  std::istringstream in(input);
  ClosedOutput closed;
  std::ostream out(&closed);
  auto served = server.serve(in, out);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text(), "Couldn't write a reply to the client");
  EXPECT_EQ(calls, 0);
}

// std::cin is tied to std::cout, so each read would flush the output while a worker writes a
// reply to it. While it serves, the server unties its input, and it ties it again after.
TEST(Serve, InputIsNotTiedToTheOutputWhileServing) {
  std::istringstream in(initializeLine("2025-11-25") + "\n" + kInitialized + "\n" +
                        callLine("2", "tied", "{}") + "\n");
  std::ostringstream out;
  // String streams start untied, so the test sets up by hand the tie that std::cin has.
  in.tie(&out);
  Server server({"test-server", "9.8.7", "Use the tools."});
  EXPECT_TRUE(server.addTool("tied", "Tell whether the input is tied.",
                             {true, false, std::nullopt, false}, {{"type", "object"}},
                             [&in](const nlohmann::json&, ToolCall&) {
                               // Runs during serve, so it reports the tie as it is at that moment;
                               // the check after serve covers the restored one.
                               return ToolResult{in.tie() ? "tied" : "untied", false};
                             }));
  ASSERT_TRUE(server.serve(in, out));
  EXPECT_NE(out.str().find(textReply("2", "untied")), std::string::npos) << out.str();
  EXPECT_EQ(in.tie(), &out);
}

// Names to keep are given as args, echo, but the tools stay in the order they were added, echo
// first. A name that no tool has is ignored.
TEST(KeepTools, ToolsNotKeptAreNeitherListedNorCalled) {
  Server server = echoServer();
  EXPECT_TRUE(server.addTool("args", "Say the arguments.",
                             {false, true, std::nullopt, std::nullopt}, {{"type", "object"}},
                             [](const nlohmann::json&, ToolCall& call) {
                               // Reads the arguments through the ToolCall, not the first
                               // parameter, so the reply also shows that the call carries them.
                               return ToolResult{call.arguments().dump(), false};
                             }));
  EXPECT_TRUE(server.addTool("gone", "Be left out.", {}, noArguments(), nullptr));
  EXPECT_EQ(server.tools().size(), 3u);
  // Done before serving, so the list and the calls below both see the reduced set.
  server.keepTools({"args", "echo", "no-such-tool"});
  auto kept = server.tools();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, "echo");
  EXPECT_TRUE(kept[0].second.readOnly);
  EXPECT_EQ(kept[1].first, "args");
  EXPECT_TRUE(kept[1].second.idempotent);

  std::string input = initializeLine("2025-11-25") + "\n" +
                      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n" +
                      callLine("2", "gone") + "\n" + callLine("3", "args", R"({"n":1})") + "\n";
  // Four requests give four lines: initialize, the list, the refused call and the answered one. A
  // dropped tool is answered as an unknown one, with a protocol error and not a tool result marked
  // as an error.
  auto lines = splitLines(serveText(server, input));
  ASSERT_EQ(lines.size(), 4u);
  auto listed = nlohmann::json::parse(lines[1])["result"]["tools"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1]["name"], "args");
  EXPECT_EQ(lines[2],
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: gone"}})");
  EXPECT_EQ(lines[3], textReply("3", R"({"n":1})"));
}

// Both refusals come back as error values. The null handlers don't matter, as neither tool gets
// in.
TEST(AddTool, RefusesADuplicateNameAndASchemaItCannotCheck) {
  Server server = echoServer();
  auto again = server.addTool("echo", "Again.", {}, noArguments(), nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "the tool echo is already added");
  // The part of the message after the tool's name is the text unsupportedInSchema gives for such a
  // schema, so the author of a tool sees which keyword to remove and where.
  auto pick = server.addTool(
      "pick", "Pick one.", {},
      nlohmann::ordered_json::parse(
          R"({"type":"object","properties":{"mode":{"type":"string","enum":["a"]}}})"),
      nullptr);
  ASSERT_FALSE(pick);
  EXPECT_EQ(
      pick.error().text(),
      R"(the input schema of the tool pick: unsupported keyword "enum" at #/properties/mode)");
  // Neither was added.
  ASSERT_EQ(server.tools().size(), 1u);
  EXPECT_EQ(server.tools()[0].first, "echo");
}

}  // namespace
}  // namespace odx::mcp
