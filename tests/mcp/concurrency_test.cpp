// Calls side by side: each answered under its own id whatever the order they end in, at most a
// set number at once, cancellation, whole lines from many writers, and real pipes.
// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connection.h"
#include "mcp/server.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;
using namespace std::chrono_literals;

// The replies written so far, by id.
std::map<std::string, std::string> repliesById(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> replies;
  for (const auto& line : lines) {
    auto reply = nlohmann::json::parse(line);
    replies[reply["id"].dump()] = line;
  }
  return replies;
}

TEST(ConcurrencyCalls, RunSideBySideAndAreAnsweredInTheOrderTheyEnd) {
  Gate gate;
  Connected client(testCatalog(&gate));
  // Eight calls that can only end once all eight wait at once, then one that ends at once.
  for (int id = 1; id <= 8; ++id) client.connection().receive(callLine(std::to_string(id), "wait"));
  ASSERT_TRUE(gate.awaitArrivals(8));
  client.connection().receive(callLine(R"("quick")", "echo", R"({"text":"first"})"));
  client.connection().receive(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
  ASSERT_TRUE(client.awaitLines(2));
  gate.open();
  client.connection().waitIdle();

  auto lines = client.lines();
  ASSERT_EQ(lines.size(), 10u);
  std::set<std::string> firstTwo(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(firstTwo, (std::set<std::string>{textReply(R"("quick")", "first"),
                                             R"({"jsonrpc":"2.0","id":"ping","result":{}})"}));
  auto replies = repliesById(client.lines());
  for (int id = 1; id <= 8; ++id)
    EXPECT_EQ(replies[std::to_string(id)], textReply(std::to_string(id), "done"));
}

TEST(ConcurrencyCalls, AtMostTheLimitRunAtOnceSomeWaitTheirTurnAndTheRestAreRefusedAtOnce) {
  Gate gate;
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  Catalog catalog = testCatalog();
  catalog.tools.push_back(
      {"counted", "Counts.", {}, noArguments(), [&](const nlohmann::json&, ToolCall&) {
         int now = ++running;
         int seen = most;
         while (now > seen && !most.compare_exchange_weak(seen, now)) {
         }
         gate.wait();
         --running;
         return ToolResult{"counted", false};
       }});
  ServeOptions options;
  options.maxConcurrentCalls = 3;
  options.maxWaitingCalls = 2;
  Connected client(std::move(catalog), options);

  // Three run, two wait, and the other five are answered at once: reading never waits.
  for (int id = 1; id <= 10; ++id)
    client.connection().receive(callLine(std::to_string(id), "counted"));
  ASSERT_TRUE(gate.awaitArrivals(3));
  ASSERT_TRUE(client.awaitLines(5));
  EXPECT_EQ(running, 3);
  const std::string refused =
      "The server is running 3 calls and 2 more wait their turn, so this call was refused "
      "without being run. Make it again once some have been answered.";
  for (int id = 6; id <= 10; ++id) {
    EXPECT_EQ(client.lines()[static_cast<size_t>(id - 6)],
              textReply(std::to_string(id), refused, true));
  }
  gate.open();
  client.connection().waitIdle();

  EXPECT_EQ(most, 3);
  auto replies = repliesById(client.lines());
  ASSERT_EQ(replies.size(), 10u);
  for (int id = 1; id <= 5; ++id)
    EXPECT_EQ(replies[std::to_string(id)], textReply(std::to_string(id), "counted"));
}

TEST(ConcurrencyCancellation, ACancelledCallRunsToItsEndAndGetsNoReply) {
  Gate gate;
  Connected client(testCatalog(&gate));
  auto cancel = [](std::string_view id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
           std::string(id) + R"(,"reason":"user"}})";
  };
  // A cancel that comes before its request, or names no call, changes nothing.
  client.connection().receive(cancel("3"));
  client.connection().receive(cancel("404"));
  client.connection().receive(callLine("1", "wait"));
  client.connection().receive(callLine(R"("1")", "wait"));
  client.connection().receive(callLine("3", "wait"));
  ASSERT_TRUE(gate.awaitArrivals(3));
  client.connection().receive(cancel("1"));
  gate.open();
  client.connection().waitIdle();
  // Only the integer id 1 was cancelled; the text "1" is another request's id.
  auto lines = client.lines();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{textReply(R"("1")", "done"), textReply("3", "done")}));
  EXPECT_EQ(lines.size(), 2u);
  // Cancels after the reply change nothing, and the id may be used again.
  client.connection().receive(cancel("3"));
  client.connection().receive(callLine("1", "echo", R"({"text":"again"})"));
  client.connection().waitIdle();
  ASSERT_EQ(client.lines().size(), 3u);
  EXPECT_EQ(client.lines()[2], textReply("1", "again"));
}

// The server as a client runs it: on its own thread, over pipes, with input that ends while
// calls still run.
TEST(ConcurrencyServe, OverPipesCallsOverlapAndTheEndOfInputWaitsForThem) {
  constexpr int kCalls = 20;
  constexpr auto kDelay = 300ms;
  constexpr size_t kTextBytes = 100000;  // far more than a pipe writes at once
  // The calls begin their wait only once the ping's reply has come out, so that however slowly
  // the machine runs, the reply shows that the ping was answered while every call still ran.
  std::mutex pingMutex;
  std::condition_variable pingAnswered;
  bool pingSeen = false;
  Server server({"test-server", "9.8.7", "Use the tools."});
  EXPECT_TRUE(server.addTool(
      "slow", "Answers late, at length.", {}, echoSchema(),
      [&](const nlohmann::json& arguments, ToolCall&) {
        {
          std::unique_lock lock(pingMutex);
          pingAnswered.wait_for(lock, 10s, [&] { return pingSeen; });
        }
        std::this_thread::sleep_for(kDelay);
        return ToolResult{std::string(kTextBytes, arguments["text"].get<std::string>()[0]), false};
      }));
  PipedServer piped(server);

  auto start = std::chrono::steady_clock::now();
  std::string input = initializeLine("2025-11-25") + "\n" + kInitialized + "\n";
  for (int id = 0; id < kCalls; ++id) {
    std::string letter(1, static_cast<char>('a' + id));
    input += callLine(std::to_string(id + 1), "slow", R"({"text":")" + letter + R"("})") + "\n";
  }
  input += R"({"jsonrpc":"2.0","id":"ping","method":"ping"})"
           "\n";
  ASSERT_TRUE(piped.send(input));
  piped.endInput();
  std::string output = piped.readAll([&](const std::string& sofar) {
    if (!pingSeen && sofar.find(R"("id":"ping")") != std::string::npos) {
      std::lock_guard lock(pingMutex);
      pingSeen = true;
      pingAnswered.notify_all();
    }
  });
  Result<void> served = piped.served();
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(served) << served.error().text();
  auto lines = splitLines(output);
  ASSERT_EQ(lines.size(), kCalls + 2u);
  EXPECT_EQ(lines[0], initializeReply("2025-11-25"));
  // Read and answered while the calls still ran.
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":"ping","result":{}})");
  auto replies = repliesById({lines.begin() + 2, lines.end()});
  for (int id = 0; id < kCalls; ++id) {
    std::string text(kTextBytes, static_cast<char>('a' + id));
    EXPECT_EQ(replies[std::to_string(id + 1)], textReply(std::to_string(id + 1), text)) << id + 1;
  }
  // One after another they would take 6 s.
  EXPECT_LT(elapsed, kDelay * kCalls / 3);
}

size_t occurrences(std::string_view text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

constexpr std::string_view kRefusedMark = "refused without being run";

// 64 calls wait for the user's answer, 1,024 wait their turn, and the 76 beyond are refused at
// once: the reading never stops, so the ping, the user's answer and the end of input are read.
TEST(ConcurrencyServe, CallsBeyondTheQueueAreRefusedAndAnswersPingsAndTheEndAreStillRead) {
  constexpr int kRunning = 64;
  constexpr int kWaiting = 1024;
  constexpr int kBeyond = 76;
  Server server({"test-server", "9.8.7", ""});
  EXPECT_TRUE(server.addTool(
      "ask", "Ask the user.", {}, noArguments(), [](const nlohmann::json&, ToolCall& call) {
        auto answer = call.askUser("Send it?");
        return ToolResult{answer ? "answered" : answer.error().text(), !answer};
      }));
  PipedServer piped(server);
  std::string input = initializeLine("2025-11-25", "0", R"({"elicitation":{}})") + "\n";
  for (int id = 1; id <= kRunning + kWaiting + kBeyond; ++id)
    input += callLine(std::to_string(id), "ask") + "\n";
  ASSERT_TRUE(piped.send(input));
  bool pinged = false;
  bool answered = false;
  std::string output = piped.readAll([&](const std::string& sofar) {
    if (!pinged && occurrences(sofar, "elicitation/create") == kRunning &&
        occurrences(sofar, kRefusedMark) == kBeyond) {
      pinged = piped.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                          "\n");
    }
    if (pinged && !answered &&
        sofar.find(R"({"jsonrpc":"2.0","id":"p","result":{}})") != std::string::npos) {
      answered = piped.send(R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"accept"}})"
                            "\n");
    }
    if (answered && sofar.find(R"("text":"answered")") != std::string::npos) piped.endInput();
  });
  Result<void> served = piped.served();
  EXPECT_TRUE(served) << served.error().text();
  EXPECT_TRUE(pinged && answered);
  EXPECT_EQ(occurrences(output, kRefusedMark), static_cast<size_t>(kBeyond));
  // Every call is answered once: the one the user answered, the rest once the input ended.
  EXPECT_EQ(occurrences(output, R"("text":"answered")"), 1u);
  EXPECT_EQ(occurrences(output, "the connection to the client ended"),
            static_cast<size_t>(kRunning + kWaiting - 1));
}

TEST(ConcurrencyServe, InTheEraWithoutHandshakeTooTheReadingNeverWaitsForRoom) {
  constexpr int kRunning = 64;
  constexpr int kWaiting = 1024;
  constexpr int kBeyond = 76;
  Gate gate;
  Server server({"test-server", "9.8.7", ""});
  EXPECT_TRUE(server.addTool("hold", "Wait for the gate.", {}, noArguments(),
                             [&](const nlohmann::json&, ToolCall&) {
                               gate.wait();
                               return ToolResult{"held", false};
                             }));
  PipedServer piped(server);
  const std::string meta =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  std::string input;
  for (int id = 1; id <= kRunning + kWaiting + kBeyond; ++id) {
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/call","params":{"name":"hold",)" + meta + "}}\n";
  }
  ASSERT_TRUE(piped.send(input));
  bool discovered = false;
  std::string output = piped.readAll([&](const std::string& sofar) {
    // A cancel of a running call is read too, before the request after it: it gets no reply.
    if (!discovered && occurrences(sofar, kRefusedMark) == kBeyond) {
      discovered = piped.send(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
          "\n"
          R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{)" +
          meta + "}}\n");
    }
    if (discovered && sofar.find(R"("id":"d","result")") != std::string::npos) {
      piped.endInput();
      gate.open();
    }
  });
  Result<void> served = piped.served();
  EXPECT_TRUE(served) << served.error().text();
  EXPECT_EQ(occurrences(output, kRefusedMark), static_cast<size_t>(kBeyond));
  EXPECT_EQ(occurrences(output, R"("text":"held")"), static_cast<size_t>(kRunning + kWaiting - 1));
  // The era without handshake has no notice of the server's own.
  EXPECT_EQ(occurrences(output, "notifications/cancelled"), 0u);
}

}  // namespace
}  // namespace odx::mcp
