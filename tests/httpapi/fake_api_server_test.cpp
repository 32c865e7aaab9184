// The fake API server's scripting, as command tests rely on it, driven through a real Session.
#include "testlib/fake_api_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "httpapi/session.h"

namespace odx::testlib {
namespace {

using httpapi::Session;

class FakeAPIServerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ODX_API_URL", server_.baseURL().c_str(), 1); }
  void TearDown() override { unsetenv("ODX_API_URL"); }

  FakeAPIServer server_;
};

TEST_F(FakeAPIServerTest, RepliesInSequenceAndRepeatsTheLast) {
  server_.on("GET", "/account").reply(200, "1").reply(200, "2");
  Session session = Session::Open("k");
  std::vector<std::string> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(session.Read("/account").value_or("error"));
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "2", "2"}));
}

TEST_F(FakeAPIServerTest, ScriptingARouteAgainReplacesItsScript) {
  Session session = Session::Open("k");
  server_.on("GET", "/account").handle([](const RecordedRequest&) { return Reply{200, "h"}; });
  EXPECT_EQ(session.Read("/account").value_or("error"), "h");
  server_.on("GET", "/account").reply(200, "a").reply(200, "b");
  EXPECT_EQ(session.Read("/account").value_or("error"), "a");
  server_.on("GET", "/account").reply(200, "c");
  EXPECT_EQ(session.Read("/account").value_or("error"), "c");
  server_.on("GET", "/account");
  auto unscripted = session.Read("/account");
  ASSERT_FALSE(unscripted);
  EXPECT_EQ(unscripted.error().text(), "No reply scripted for GET /account.");
}

TEST_F(FakeAPIServerTest, TheRouteWithMostMatchingQueryValuesAnswers) {
  server_.on("GET", "/domains").reply(200, "any");
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(200, "c1");
  server_.on("GET", "/domains", {{"cursor", "c1"}, {"query", "x"}}).reply(200, "c1+x");
  server_.on("POST", "/domains").reply(201, "made");
  Session session = Session::Open("k");
  EXPECT_EQ(session.Read("/domains?limit=1").value_or("error"), "any");
  EXPECT_EQ(session.Read("/domains?cursor=c1&limit=1").value_or("error"), "c1");
  EXPECT_EQ(session.Read("/domains?query=x&cursor=c1").value_or("error"), "c1+x");
  EXPECT_EQ(session.Read("/domains?cursor=c2&query=x").value_or("error"), "any");
  EXPECT_EQ(session.Write("POST", "/domains").value_or("error"), "made");
  // Paths compare as sent: an escaped slash is not a slash.
  auto other = session.Read("/domains%2Fx");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "No reply scripted for GET /domains%2Fx.");
}

TEST_F(FakeAPIServerTest, RecordsWhatWasSent) {
  server_.on("PATCH", "/domains/a%2Fb/credentials/3").handle([](const RecordedRequest& request) {
    return Reply{200, request.json().value("note", "none"), {{"X-Seen", request.queryValue("q")}}};
  });
  Session session = Session::Open("k");
  auto answer = session.call("PATCH", "/domains/a%2Fb/credentials/3?q=a+b%26c",
                             {{"x-custom", {"1"}}}, nlohmann::json{{"note", "hi"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "hi");

  auto sent = server_.requests("PATCH", "/domains/a%2Fb/credentials/3");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/domains/a%2Fb/credentials/3?q=a+b%26c");
  EXPECT_EQ(sent[0].rawQuery, "q=a+b%26c");
  EXPECT_EQ(sent[0].queryValue("q"), "a b&c");
  EXPECT_EQ(sent[0].header("X-CUSTOM"), "1");
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"note", "hi"}}));
  EXPECT_TRUE(server_.requests("GET", "/domains/a%2Fb/credentials/3").empty());
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
TEST(ConcurrencyFakeAPIServer, HoldsHundredsOfConnectionsAtOnce) {
  constexpr int clients = 300;
  constexpr auto delay = std::chrono::milliseconds(300);
  FakeAPIServer server;
  setenv("ODX_API_URL", server.baseURL().c_str(), 1);
  server.on("GET", "/domains/a.com/aliases/count").reply(Reply{200, R"({"total":1})", {}, delay});
  Session session = Session::Open("k");

  std::vector<int> ok(clients, 0);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = session.Read("/domains/a.com/aliases/count").value_or("") == R"({"total":1})";
    });
  }
  for (auto& thread : threads) thread.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  unsetenv("ODX_API_URL");

  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), clients);
  // The requests waited side by side, each on a connection of its own.
  EXPECT_LT(elapsed, delay * clients / 10);
  EXPECT_LE(server.connectionCount(), clients);
}

}  // namespace
}  // namespace odx::testlib
