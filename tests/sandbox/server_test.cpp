// The server around the routes: rate limit, latency, logging, binding and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(SandboxServer, RateLimitAnswers429WithRetryAfter) {
  Options options;
  options.rateLimit = 5;
  RunningSandbox sandbox(options);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sandbox.get("/v1/account").status, 200) << i;
  Answer limited = sandbox.get("/v1/account");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.header("Retry-After"), "1");
  EXPECT_EQ(limited.body["code"], "rate_limited");
  EXPECT_EQ(limited.body["status"], 429);
  // Refused requests don't count: once the second the client was told to wait has passed, it
  // gets in, and not before.
  sandbox.clock().advance(milliseconds(999));
  EXPECT_EQ(sandbox.get("/v1/account").status, 429);
  sandbox.clock().advance(milliseconds(1));
  EXPECT_EQ(sandbox.get("/v1/account").status, 200);
  // A clock set back starts the second afresh.
  sandbox.clock().advance(-std::chrono::hours(1));
  EXPECT_EQ(sandbox.get("/v1/account").status, 200);
}

TEST(SandboxServer, LatencyDelaysAnswersSideBySide) {
  Options options;
  options.latency = milliseconds(200);
  RunningSandbox sandbox(options);
  // The test's HTTP client library fills some statics of its own on first use, unseen by
  // ThreadSanitizer: one request before the threads start.
  std::thread first([&] { EXPECT_EQ(sandbox.get("/v1/account").status, 200); });
  EXPECT_TRUE(sandbox.clock().awaitWaits(1));
  sandbox.clock().advance(milliseconds(200));
  first.join();
  constexpr int kClients = 20;
  std::vector<int> statuses(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { statuses[i] = sandbox.get("/v1/domains/example.com/aliases/count").status; });
  }
  // Every answer is held at once, each for the latency.
  EXPECT_TRUE(sandbox.clock().awaitWaits(1 + kClients));
  for (const auto& wait : sandbox.clock().waits()) EXPECT_EQ(wait, milliseconds(200));
  sandbox.clock().advance(milliseconds(200));
  for (std::thread& t : clients) t.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
}

TEST(SandboxServer, StoppingEndsTheWaitsOfLatency) {
  Options options;
  options.port = 0;
  options.key = kTestKey;
  options.latency = std::chrono::minutes(10);
  auto clock = std::make_shared<ManualWallClock>(ManualWallClock::Mode::byHand, kSandboxStart);
  Server server(options, nullptr, clock);
  auto port = server.bind();
  ASSERT_TRUE(port) << port.error().text();
  auto serving = std::async(std::launch::async, [&] { server.run(); });
  std::thread client([port = *port] {
    httplib::Client sandbox("127.0.0.1", port);
    sandbox.set_read_timeout(std::chrono::seconds(60));
    sandbox.Get("/v1/account", {{"Authorization", std::string("Bearer ") + kTestKey}});
  });
  EXPECT_TRUE(clock->awaitWaits(1)) << "the request was never held";
  server.stop();
  const bool stopped = serving.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the server waited for the answer it held";
  // Lets a server that kept waiting end, so that the test does.
  if (!stopped) clock->advance(options.latency);
  serving.get();
  client.join();
}

TEST(SandboxServer, LogsOneLinePerRequestWithoutTheKey) {
  RunningSandbox sandbox;
  sandbox.get("/v1/account");
  sandbox.call("GET", "/v1/account", "", "wrong");
  sandbox.call("POST", "/v1/domains", "{");
  sandbox.get("/v1/domains?query=secret%0Aline");
  sandbox.get("/v1/x%0Ay");
  // Each line is written after its answer, so lines of quick requests may swap places.
  std::vector<std::string> log = sandbox.log(5);
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"GET /v1/account 200", "GET /v1/account 401",
                                           "GET /v1/domains 200", "GET /v1/x%0Ay 404",
                                           "POST /v1/domains 400"}));
}

TEST(SandboxServer, ABusyPortIsAnError) {
  RunningSandbox first;
  Options options;
  options.port = first.port();
  options.key = "k";
  Server second(options);
  auto bound = second.bind();
  ASSERT_FALSE(bound);
  EXPECT_TRUE(bound.error().text().starts_with(
      "Couldn't listen on 127.0.0.1:" + std::to_string(first.port()) + ": "))
      << bound.error().text();
}

TEST(SandboxServer, StopsAlsoBeforeItRuns) {
  Options options;
  options.port = 0;
  Server server(options);
  ASSERT_TRUE(server.bind());
  server.stop();
  auto started = steady_clock::now();
  server.run();  // returns at once
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(SandboxServer, MakesARandomKeyWhenNoneIsGiven) {
  Options options;
  Server a(options), b(options);
  EXPECT_TRUE(fitsPattern(a.key(), "sbx_" + std::string(32, 'f'))) << a.key();
  EXPECT_NE(a.key(), b.key());
}

}  // namespace
}  // namespace odx::sandbox::testing
