// Requests the server sends the client: ids of their own that no answer meant for something
// else can match, answers matched by id while other calls go on, the user's answers, and the
// ends of a wait (cancel, end of input). Run under ThreadSanitizer with
// --gtest_filter='Concurrency*'.
#include "mcp/client_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connection.h"
#include "mcp/server.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;
using namespace std::chrono_literals;
using nlohmann::json;

// Follows two requests from open to answer. The number in an id comes from a running count, not
// from the text given to open, which names the call that asks.
TEST(ClientRequests, IdsAreTextsOfOurOwnAndOnlyTheTextSentIsAnswered) {
  ClientRequests requests;
  auto first = requests.open("1");
  auto second = requests.open("2");
  EXPECT_EQ(first.id, "server-1");
  EXPECT_EQ(second.id, "server-2");

  // Neither an integer, nor another text, nor a message without an id answers one of ours.
  for (const char* stray :
       {R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"jsonrpc":"2.0","id":"1","result":{}})",
        R"({"jsonrpc":"2.0","id":"server-3","result":{}})",
        R"({"jsonrpc":"2.0","id":"SERVER-1","result":{}})", R"({"jsonrpc":"2.0","result":{}})"}) {
    SCOPED_TRACE(stray);
    // False means that the message matched no waiting request. Both requests must still be open
    // after the strays, or the answers below would find nothing.
    EXPECT_FALSE(requests.settle(json::parse(stray)));
  }
  // Answered out of order, each gets its own answer, once.
  EXPECT_TRUE(requests.settle(
      json::parse(R"({"jsonrpc":"2.0","id":"server-2","result":{"action":"decline"}})")));
  // An error object settles a request just as a result does; the difference shows when the answer
  // is read.
  EXPECT_TRUE(requests.settle(json::parse(
      R"({"jsonrpc":"2.0","id":"server-1","error":{"code":-32601,"message":"No forms here"}})")));
  // The id was settled above, so this later "accept" is turned away and the "decline" stands.
  EXPECT_FALSE(requests.settle(
      json::parse(R"({"jsonrpc":"2.0","id":"server-2","result":{"action":"accept"}})")));

  // Doesn't block, because the answer is already in. A decline is a success at this level: the
  // result object is handed on without a look at its action.
  auto declined = second.answer.get();
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, json::parse(R"({"action":"decline"})"));
  auto refused = first.answer.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the client answered with an error: No forms here (code -32601)");
  // An id once used is never used again.
  EXPECT_EQ(requests.open("3").id, "server-3");
}

// Requests 1 and 3 belong to call "7" and request 2 to call "8", so abandoning one call must end
// two waits and leave the third alone.
TEST(ClientRequests, AbandonedAndClosedRequestsAreAnsweredWithTheReason) {
  ClientRequests requests;
  auto a = requests.open("7");
  auto b = requests.open("8");
  auto c = requests.open("7");
  // Returns the ids it ended, in the order they were opened.
  EXPECT_EQ(requests.abandon("7", "the call was cancelled"),
            (std::vector<std::string>{"server-1", "server-3"}));
  EXPECT_EQ(a.answer.get().error().text(), "the call was cancelled");
  EXPECT_EQ(c.answer.get().error().text(), "the call was cancelled");
  // An answer that arrives after the call was given up matches nothing, even though its id was
  // once valid.
  EXPECT_FALSE(requests.settle(
      json::parse(R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"accept"}})")));

  // Ends what is still waiting, here b, and also decides the fate of requests opened later.
  requests.close("the connection ended");
  EXPECT_EQ(b.answer.get().error().text(), "the connection ended");
  auto later = requests.open("9");
  // Checked first because get() on a request that nobody settles would hang the test instead of
  // failing it.
  ASSERT_EQ(later.answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(later.answer.get().error().text(), "the connection ended");
}

// "ask" puts a question to the user and answers with what became of it.
Catalog askingCatalog() {
  Catalog catalog = testCatalog();
  // The handler blocks inside askUser until an answer, a cancel or the end of the connection. The
  // second field of ToolResult marks an error, so a decline or a cancel by the user is a normal
  // result, while a failed question is not.
  catalog.tools.push_back(
      {"ask", "Ask the user.", {}, noArguments(), [](const json&, ToolCall& call) {
         if (!call.canAskUser()) return ToolResult{"cannot ask", true};
         auto answer = call.askUser("Delete the alias sales@example.com?");
         if (!answer) return ToolResult{answer.error().text(), true};
         switch (*answer) {
           case UserAnswer::accepted:
             return ToolResult{"accepted", false};
           case UserAnswer::declined:
             return ToolResult{"declined", false};
           case UserAnswer::cancelled:
             return ToolResult{"cancelled", false};
         }
         // Reached only by a value outside the three cases; without it the lambda could end
         // without returning a result.
         return ToolResult{"?", true};
       }});
  return catalog;
}

// Builds the exact line the server must write. It is compared as text, so the order of the keys
// counts, and the id goes in unescaped, which suits ids such as server-1.
std::string elicitation(std::string_view id, bool withMode) {
  return std::string(R"({"jsonrpc":"2.0","id":")") + std::string(id) +
         R"(","method":"elicitation/create","params":{)" + (withMode ? R"("mode":"form",)" : "") +
         R"("message":"Delete the alias sales@example.com?","requestedSchema":{"type":"object","properties":{}}}})";
}

TEST(ConcurrencyElicitation, TheUserIsAskedWhileOtherCallsGoOnAndTheAnswerIsMatchedById) {
  struct Case {
    std::string answer;
    std::string result;
    bool isError;
  };
  std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"accept","content":{}}})", "accepted",
       false},
      {R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"decline"}})", "declined", false},
      {R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"cancel"}})", "cancelled", false},
      {R"({"jsonrpc":"2.0","id":"server-1","error":{"code":-32600,"message":"No forms"}})",
       "the client answered with an error: No forms (code -32600)", true},
      {R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"maybe"}})",
       "the client answered without an action of accept, decline or cancel", true},
  };
  // Each row gets a new connection, so its first question is server-1 again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Connected client(askingCatalog(), {}, R"({"elicitation":{}})");
    client.connection().receive(callLine("1", "ask"));
    // The question must be out before it is answered: an answer that comes too early would match
    // no open request, and the call would go on waiting.
    ASSERT_TRUE(client.awaitLines(1));
    EXPECT_EQ(client.lines()[0], elicitation("server-1", true));

    // The call waits; the rest is served meanwhile, and a stray answer changes nothing.
    client.connection().receive(kPing);
    client.connection().receive(callLine("2", "echo", R"({"text":"meanwhile"})"));
    // The integer 1 is the client's own id for the "ask" call, not the server's id for the
    // question.
    client.connection().receive(R"({"jsonrpc":"2.0","id":1,"result":{"action":"accept"}})");
    // Question, pong and echo reply. Waiting for them before the answer is sent fixes the place of
    // the last reply in the comparison below.
    ASSERT_TRUE(client.awaitLines(3));
    client.connection().receive(c.answer);
    // Lets the waiting call finish, or its reply might be missing from the lines.
    client.connection().waitIdle();
    EXPECT_EQ(client.lines(), (std::vector<std::string>{elicitation("server-1", true), kPong,
                                                        textReply("2", "meanwhile"),
                                                        textReply("1", c.result, c.isError)}));
  }
}

// An elicitation object that names just "url" doesn't count as forms, nor does a value that isn't
// an object.
TEST(ConcurrencyElicitation, OnlyAClientThatDeclaredFormsIsAsked) {
  struct Case {
    std::string version;
    std::string capabilities;
    bool asked;
    bool withMode;
  };
  std::vector<Case> cases = {
      {"2025-11-25", R"({"elicitation":{"form":{}}})", true, true},
      {"2025-11-25", R"({"elicitation":{"form":{},"url":{}}})", true, true},
      {"2025-11-25", R"({"elicitation":{"url":{}}})", false, false},
      {"2025-11-25", R"({"sampling":{}})", false, false},
      {"2025-11-25", R"({"elicitation":true})", false, false},
      // The version before names no mode.
      {"2025-06-18", R"({"elicitation":{}})", true, false},
      // Older versions have no elicitation, whatever the client says.
      {"2025-03-26", R"({"elicitation":{}})", false, false},
      {"2024-11-05", R"({"elicitation":{}})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + c.capabilities);
    Connected client(askingCatalog(), {}, c.capabilities, c.version);
    client.connection().receive(callLine("1", "ask"));
    // Without a question there is nothing to answer: the tool returns "cannot ask" at once, as an
    // error.
    if (c.asked) {
      ASSERT_TRUE(client.awaitLines(1));
      EXPECT_EQ(client.lines()[0], elicitation("server-1", c.withMode));
      client.connection().receive(
          R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"decline"}})");
    }
    client.connection().waitIdle();
    EXPECT_EQ(client.lines().back(), textReply("1", c.asked ? "declined" : "cannot ask", !c.asked));
  }
}

// Two calls wait at the same time and one is cancelled. They run concurrently, so either may have
// opened its question first.
TEST(ConcurrencyElicitation, ACancelledCallStopsWaitingAndTheClientMayCloseTheQuestion) {
  Connected client(askingCatalog(), {}, R"({"elicitation":{}})");
  client.connection().receive(callLine("1", "ask"));
  client.connection().receive(callLine("2", "ask"));
  // Both questions must be out before the cancel, so that there is an open one to withdraw.
  ASSERT_TRUE(client.awaitLines(2));
  // This notice names the client's call 1; the server's notice in return names its own question.
  client.connection().receive(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  ASSERT_TRUE(client.awaitLines(3));
  // Which of the two questions was the first call's shows only in the notice.
  std::string askedOfOne = json::parse(client.lines()[2])["params"]["requestId"];
  ASSERT_TRUE(askedOfOne == "server-1" || askedOfOne == "server-2") << askedOfOne;
  std::string askedOfTwo = askedOfOne == "server-1" ? "server-2" : "server-1";
  EXPECT_EQ(client.lines()[2],
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":")" +
                askedOfOne + R"(","reason":"The call that asked was cancelled."}})");
  // The other call still waits for its own answer, and gets it.
  client.connection().receive(R"({"jsonrpc":"2.0","id":")" + askedOfTwo +
                              R"(","result":{"action":"accept"}})");
  client.connection().waitIdle();
  // Two questions, the notice and the reply to call 2. The cancelled call gets no reply of its
  // own.
  ASSERT_EQ(client.lines().size(), 4u);
  EXPECT_EQ(client.lines()[3], textReply("2", "accepted"));
}

// Runs the server over pipes, since the end of input is what is tested.
TEST(ConcurrencyElicitation, TheEndOfInputEndsTheWaitWithoutAnAnswer) {
  Server server({"test-server", "9.8.7", ""});
  // The loop binds straight to a member of the temporary catalog, which keeps the whole catalog
  // alive until the loop ends.
  for (auto& tool : askingCatalog().tools) {
    if (tool.name == "ask") {
      EXPECT_TRUE(
          server.addTool(tool.name, tool.description, tool.hints, tool.inputSchema, tool.handler));
    }
  }
  PipedServer piped(server);
  ASSERT_TRUE(piped.send(initializeLine("2025-11-25", "0", R"({"elicitation":{}})") + "\n" +
                         kInitialized + "\n" + callLine("1", "ask") + "\n"));
  // The input ends once the question is out.
  std::string output = piped.readAll([&](const std::string& sofar) {
    if (sofar.find("elicitation/create") != std::string::npos) piped.endInput();
  });
  // The end of input is a normal way to stop, so serving must report success even though a call
  // was waiting.
  Result<void> served = piped.served();

  EXPECT_TRUE(served) << served.error().text();
  auto lines = splitLines(output);
  // The initialize reply, the question and the reply to the call, which is still written after the
  // input has ended.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], elicitation("server-1", true));
  EXPECT_EQ(lines[2], textReply("1", "the connection to the client ended", true));
}

}  // namespace
}  // namespace odx::mcp
