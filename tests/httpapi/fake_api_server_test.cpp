// The fake API server's scripting and its check of the script, as command tests rely on them,
// driven through a real Session.
#include "testlib/fake_api_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "httpapi/session.h"

namespace odx::testlib {
namespace {

using httpapi::Session;

// A session that sends to the server.
Session openOn(const FakeAPIServer& server) {
  return Session::Open("k", Environment{{"ODX_API_URL", server.baseURL()}}).value();
}

// The /account route has as many replies as reads, so none is left for verify() to report. The
// /domains route gets four reads for two replies: repeat() lets the last one answer the third and
// fourth read too, which gives a, b, b, b.
TEST(FakeAPIServer, EachReplyAnswersOneRequestAndARepeatingOneTheRest) {
  FakeAPIServer server;
  server.on("GET", "/account").reply(200, "1").reply(200, "2");
  server.on("GET", "/domains").reply(200, "a").reply(200, "b").repeat();
  Session session = openOn(server);
  std::vector<std::string> answers;
  for (int i = 0; i < 2; ++i) answers.push_back(session.Read("/account").value_or("error"));
  for (int i = 0; i < 4; ++i) answers.push_back(session.Read("/domains").value_or("error"));
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "2", "a", "b", "b", "b"}));
  EXPECT_TRUE(server.verify());
}

// The session is opened before the first route exists and stays open while the script changes, so
// a route can be scripted again between two requests of the same session.
TEST(FakeAPIServer, ScriptingARouteAgainReplacesItsScript) {
  FakeAPIServer server;
  Session session = openOn(server);
  server.on("GET", "/account").handle([](const RecordedRequest&) { return Reply{200, "h"}; });
  EXPECT_EQ(session.Read("/account").value_or("error"), "h");
  // The handler has answered a request by now, and both replies below are used up before the route
  // is scripted a third time. Replacing a script that did its part leaves nothing for verify() to
  // report.
  server.on("GET", "/account").reply(200, "a").reply(200, "b");
  EXPECT_EQ(session.Read("/account").value_or("error"), "a");
  EXPECT_EQ(session.Read("/account").value_or("error"), "b");
  server.on("GET", "/account").reply(200, "c");
  EXPECT_EQ(session.Read("/account").value_or("error"), "c");
  EXPECT_TRUE(server.verify());
}

// Each route below is left short in a different way, or not at all, so that one message shows
// every kind of line and their order.
TEST(FakeAPIServer, VerifyNamesEveryWayTheScriptWasNotKept) {
  FakeAPIServer server;
  Session session = openOn(server);
  server.on("GET", "/two").reply(200, "first").reply(201, "second");
  server.on("GET", "/repeat").reply(200, "once").reply(200, "again").repeat();
  server.on("GET", "/handled").handle([](const RecordedRequest&) { return Reply{200, "h"}; });
  server.on("GET", "/replaced").reply(200, "old");
  // Scripting this route again drops a reply that answered nobody. The new reply is read below, so
  // only the old one turns up in the message.
  server.on("GET", "/replaced").reply(200, "new");
  server.on("GET", "/once", {{"q", "x"}}).reply(204, "");
  EXPECT_EQ(session.Read("/two").value_or("error"), "first");
  EXPECT_EQ(session.Read("/repeat").value_or("error"), "once");
  EXPECT_EQ(session.Read("/replaced").value_or("error"), "new");
  EXPECT_TRUE(session.Read("/once?q=x"));
  // Unexpected: a path no route has, and a route whose replies are used up. Both get a
  // problem that names them.
  auto unscripted = session.Read("/none?a=1");
  ASSERT_FALSE(unscripted);
  // The error text leaves out the query, while the line that verify() writes for the same request
  // keeps ?a=1.
  EXPECT_EQ(unscripted.error().text(), "No reply scripted for GET /none.");
  auto usedUp = session.Read("/once?q=x");
  ASSERT_FALSE(usedUp);
  EXPECT_EQ(usedUp.error().text(), "No reply scripted for GET /once.");

  ::testing::AssertionResult verified = server.verify();
  EXPECT_FALSE(verified);
  // What went wrong along the way comes first, in the order it happened: the replacement, then the
  // two unexpected requests. The leftovers follow in the order their routes were scripted: /two,
  // /repeat, /handled. A repeating last reply that was never reached counts as a leftover.
  EXPECT_STREQ(verified.message(),
               "the fake API server's script was not kept:\n"
               "  GET /replaced: reply 1 of 1 (200 old) answered no request before it was "
               "replaced\n"
               "  unexpected request GET /none?a=1: no route matches\n"
               "  unexpected request GET /once?q=x: its replies were used up\n"
               "  GET /two: reply 2 of 2 (201 second) answered no request\n"
               "  GET /repeat: reply 2 of 2 (200 again) answered no request\n"
               "  GET /handled: the handler answered no request");
}

TEST(FakeAPIServer, TheRouteWithMostMatchingQueryValuesAnswers) {
  FakeAPIServer server;
  // Two replies, because two of the reads below end up here: the one with only a limit, and the
  // one whose cursor is c2.
  server.on("GET", "/domains").reply(200, "any").reply(200, "any");
  server.on("GET", "/domains", {{"cursor", "c1"}}).reply(200, "c1");
  server.on("GET", "/domains", {{"cursor", "c1"}, {"query", "x"}}).reply(200, "c1+x");
  server.on("POST", "/domains").reply(201, "made");
  server.on("GET", "/domains%2Fx").reply(200, "escaped");
  Session session = openOn(server);
  // A route matches when the request has all of its query values; values it does not name, such as
  // limit=1, are ignored. With cursor=c2&query=x both cursor routes drop out, although query=x
  // fits one of them, and the plain route answers.
  EXPECT_EQ(session.Read("/domains?limit=1").value_or("error"), "any");
  EXPECT_EQ(session.Read("/domains?cursor=c1&limit=1").value_or("error"), "c1");
  EXPECT_EQ(session.Read("/domains?query=x&cursor=c1").value_or("error"), "c1+x");
  EXPECT_EQ(session.Read("/domains?cursor=c2&query=x").value_or("error"), "any");
  EXPECT_EQ(session.Write("POST", "/domains").value_or("error"), "made");
  // Paths compare as sent: an escaped slash is not a slash.
  EXPECT_EQ(session.Read("/domains%2Fx").value_or("error"), "escaped");
  EXPECT_TRUE(server.verify());
}

TEST(FakeAPIServer, RecordsWhatWasSent) {
  FakeAPIServer server;
  // The answer's body is the note taken from the request's JSON, so the "hi" expected below shows
  // that the handler was given the body as sent.
  server.on("PATCH", "/domains/a%2Fb/credentials/3").handle([](const RecordedRequest& request) {
    return Reply{200, request.json().value("note", "none"), {{"X-Seen", request.queryValue("q")}}};
  });
  Session session = openOn(server);
  auto answer = session.call("PATCH", "/domains/a%2Fb/credentials/3?q=a+b%26c",
                             {{"x-custom", {"1"}}}, nlohmann::json{{"note", "hi"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "hi");

  auto sent = server.requests("PATCH", "/domains/a%2Fb/credentials/3");
  ASSERT_EQ(sent.size(), 1u);
  // The target has the /v1 prefix, which the paths given to on() and requests() leave out.
  EXPECT_EQ(sent[0].target, "/v1/domains/a%2Fb/credentials/3?q=a+b%26c");
  EXPECT_EQ(sent[0].rawQuery, "q=a+b%26c");
  // queryValue() decodes what rawQuery keeps as sent: the plus becomes a space and %26 an
  // ampersand.
  EXPECT_EQ(sent[0].queryValue("q"), "a b&c");
  // Sent as x-custom and asked for as X-CUSTOM: the lookup ignores case.
  EXPECT_EQ(sent[0].header("X-CUSTOM"), "1");
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"note", "hi"}}));
  // The filter compares the method as well as the path, so the recorded PATCH is not found under
  // GET.
  EXPECT_TRUE(server.requests("GET", "/domains/a%2Fb/credentials/3").empty());
  EXPECT_TRUE(server.verify());
}

TEST(FakeAPIServer, AReplyStillDelayedHoldsUpNoStop) {
  // Held by pointer so that the test can destroy the server at a moment of its choosing, while the
  // client thread still waits.
  auto server = std::make_unique<FakeAPIServer>();
  server->on("GET", "/slow").reply(Reply{200, "{}", {}, std::chrono::minutes(1)});
  // The session is opened here, while the capture is made, and moves into the thread with the
  // lambda. The thread therefore never touches the server object, which is destroyed under it.
  std::thread client([session = openOn(*server)] { (void)session.Read("/slow"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server must have taken the request before it is stopped, or no delayed reply would be
  // pending and the test would show nothing. The deadline keeps a request that never arrives from
  // hanging the test.
  while (server->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto stopping = std::chrono::steady_clock::now();
  server.reset();
  // Half the reply's delay of one minute: a stop that waited for the reply would take about 60
  // seconds and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
  // A thread that is still joinable when it is destroyed ends the program, so the client is joined
  // before the test returns.
  client.join();
}

TEST(FakeAPIServerPage, WritesTheItemsAndTheCursorWhenThereIsMore) {
  // Items go in as raw JSON text. Without a cursor the page says has_more is false and leaves
  // next_cursor out.
  EXPECT_EQ(page({}), R"({"data":[],"has_more":false})");
  EXPECT_EQ(page({R"({"id":1})", R"({"id":2})"}, "c/2"),
            R"({"data":[{"id":1},{"id":2}],"has_more":true,"next_cursor":"c/2"})");
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
TEST(ConcurrencyFakeAPIServer, HoldsHundredsOfConnectionsAtOnce) {
  constexpr int clients = 300;
  // One after another the replies would take 300 times 300 ms, or 90 seconds. The bound checked
  // below is a tenth of that, 9 seconds, which leaves slow machines room for starting the threads.
  constexpr auto delay = std::chrono::milliseconds(300);
  FakeAPIServer server;
  server.on("GET", "/domains/a.com/aliases/count")
      .reply(Reply{200, R"({"total":1})", {}, delay})
      .repeat();
  Session session = openOn(server);

  // Ints rather than bools: vector<bool> packs its elements into shared words, so threads writing
  // neighbouring elements would race. Here each thread writes an element of its own.
  std::vector<int> ok(clients, 0);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = session.Read("/domains/a.com/aliases/count").value_or("") == R"({"total":1})";
    });
  }
  // Joining comes before the results are read, which also makes every thread's write visible here.
  for (auto& thread : threads) thread.join();
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), clients);
  // The requests waited side by side, each on a connection of its own.
  EXPECT_LT(elapsed, delay * clients / 10);
  EXPECT_LE(server.connectionCount(), clients);
  EXPECT_TRUE(server.verify());
}

}  // namespace
}  // namespace odx::testlib
