// Progress for long calls: a call that carries a progress token reports progress, counting up,
// while it runs and never after its reply; a call without one, or one cancelled, reports none.
// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connection.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;
using namespace std::chrono_literals;
using nlohmann::json;

std::string callWithToken(std::string_view id, std::string_view tool, std::string_view token) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":{},"_meta":{"progressToken":)" + std::string(token) + "}}}";
}

std::string progress(std::string_view token, int count) {
  return R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":)" +
         std::string(token) + R"(,"progress":)" + std::to_string(count) + "}}";
}

// Progress every 20 ms, for tests that wait tens of them.
ServeOptions ticking() {
  ServeOptions options;
  options.progressInterval = 20ms;
  return options;
}

TEST(ConcurrencyProgress, ACallWithATokenReportsProgressUntilItsReplyAndNeverAfter) {
  Gate gate;
  Connected client(testCatalog(&gate), ticking());
  client.connection().receive(callWithToken("1", "wait", R"("t1")"));
  client.connection().receive(callWithToken("2", "wait", "7"));
  client.connection().receive(callLine("3", "wait"));
  // Malformed tokens ask for nothing.
  client.connection().receive(callWithToken("4", "wait", "null"));
  client.connection().receive(callWithToken("5", "wait", R"({"a":1})"));
  ASSERT_TRUE(gate.awaitArrivals(5));
  // Two notifications of each of the two calls that asked.
  ASSERT_TRUE(client.awaitLines(4));
  gate.open();
  client.connection().waitIdle();
  // Long enough for notifications that should no longer come.
  std::this_thread::sleep_for(100ms);

  std::map<std::string, int> counted;  // by token, the progress reported last
  std::set<std::string> answered;
  for (const auto& line : client.lines()) {
    SCOPED_TRACE(line);
    auto message = json::parse(line);
    if (message.contains("id")) {
      answered.insert(message["id"].dump());
      continue;
    }
    ASSERT_EQ(message["method"], "notifications/progress");
    std::string token = message["params"]["progressToken"].dump();
    ASSERT_TRUE(token == R"("t1")" || token == "7");
    // Counting up from 1, in steps of one, and none after the call's reply.
    EXPECT_EQ(line, progress(token, counted[token] + 1));
    counted[token] += 1;
    EXPECT_FALSE(answered.contains(token == "7" ? "2" : "1"));
  }
  EXPECT_EQ(answered, (std::set<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_GE(counted[R"("t1")"], 2);
  EXPECT_GE(counted["7"], 2);
}

TEST(ConcurrencyProgress, ACancelledCallReportsNoMore) {
  Gate gate;
  Connected client(testCatalog(&gate), ticking());
  client.connection().receive(callWithToken("1", "wait", R"("t1")"));
  ASSERT_TRUE(client.awaitLines(1));
  client.connection().receive(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  size_t seen = client.lines().size();
  std::this_thread::sleep_for(100ms);
  gate.open();
  client.connection().waitIdle();
  EXPECT_EQ(client.lines().size(), seen);
}

TEST(ConcurrencyProgress, ACallOfTheEraWithoutHandshakeReportsItsProgressAndNoMoreOnceCancelled) {
  Gate gate;
  // A connection opened with initialize takes no request of the other era, so this one has none.
  ServeOptions options = ticking();
  LineSink sink;
  std::ostream out(&sink);
  Catalog catalog = testCatalog(&gate);
  Connection connection(catalog, out, options);
  auto call = [](std::string_view id, std::string_view token) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"method":"tools/call","params":{"name":"wait","_meta":{"progressToken":)" +
           std::string(token) +
           R"(,"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  };
  connection.receive(call("1", R"("t1")"));
  connection.receive(call("2", R"("t2")"));
  ASSERT_TRUE(sink.awaitLines(4));
  connection.receive(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  // Whatever came before the cancel was read; nothing of the second call comes after it.
  size_t before = splitLines(sink.text()).size();
  ASSERT_TRUE(sink.awaitLines(before + 2));
  gate.open();
  connection.waitIdle();
  auto lines = splitLines(sink.text());
  for (size_t i = before; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].find(R"("t2")"), std::string::npos);
    EXPECT_EQ(lines[i].find(R"("id":2)"), std::string::npos);
  }
  EXPECT_EQ(
      lines.back(),
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":"done"}],"isError":false,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"test-server","version":"9.8.7"}}}})");
  EXPECT_EQ(sink.text().find("notifications/cancelled"), std::string::npos);
}

}  // namespace
}  // namespace odx::mcp
