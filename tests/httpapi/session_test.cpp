/*
 * Drives sessions against local servers and checks what they send, when they retry and what a
 * failure says. A typical test scripts the replies of a route in order, opens a session on the
 * server's address, makes a call, and compares the answer, the recorded requests and the waits
 * asked of the clock. The fixture's clock jumps over waits; a test that must look at a call while
 * it waits installs one it moves by hand. That has to happen before the session is opened, because
 * opening passes on the clock held at that moment. Asynchronous calls are brought back to the
 * test's thread through a promise.
 */
#include "httpapi/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "httpapi/engine.h"
#include "httpapi/session_fixtures.h"
#include "testlib/scoped_env.h"

namespace odx::httpapi {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testlib::FakeAPIServer;
using testlib::ManualClock;
using testlib::Reply;
using testlib::ScopedEnv;

// A 429 is sent again only if Retry-After is a whole number of at most 60 seconds. Otherwise the
// first 429 is the caller's answer, with its problem details. The method is POST, so the rule is
// seen to cover writes too.
TEST_F(SessionTest, TooManyRequestsIsRetriedOnceWhenTheWaitIsShort) {
  const std::string slow = R"({"status":429,"code":"rate_limited","detail":"Slow down."})";
  struct Case {
    std::string name;
    std::optional<std::string> retryAfter;
    bool retried;
    std::vector<int64_t> waits;
  };
  // 60 and 61 mark the edge of the longest wait accepted. Zero and negative numbers are retried
  // without asking the clock for anything, hence true with no waits. A number too large for an
  // integer type must count as too long and not wrap round into a short wait.
  const Case cases[] = {
      {"60 waits a minute", "60", true, {60}},
      {"3", "3", true, {3}},
      {"a plus sign", "+2", true, {2}},
      {"0 does not wait", "0", true, {}},
      {"-5 does not wait", "-5", true, {}},
      {"61 is too long", "61", false, {}},
      {"a huge number", "99999999999999999999999", false, {}},
      {"an HTTP date", "Wed, 21 Oct 2015 07:28:00 GMT", false, {}},
      {"a fraction", "1.5", false, {}},
      {"a unit", "3s", false, {}},
      {"empty", "", false, {}},
      {"no header", std::nullopt, false, {}},
  };
  // Each row gets a path of its own, so a reply scripted for one row can't answer another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/case/" + std::to_string(n++);
    Reply tooMany{429, slow};
    if (c.retryAfter) tooMany.headers.emplace_back("Retry-After", *c.retryAfter);
    testlib::Route& route = server_.on("POST", path).reply(tooMany);
    // The second reply is scripted only where a retry is expected; elsewhere the request count
    // below shows that none was sent.
    if (c.retried) route.reply(200, R"({"ok":true})");
    server_.clearRequests();
    // A new clock for each row, set before open() passes it on, keeps the waits of earlier rows
    // out of this row's list.
    clock_ = std::make_shared<ManualClock>(ManualClock::Mode::jumping);

    auto answer = open().Write("POST", path, nlohmann::json{{"n", 1}});
    if (c.retried) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, R"({"ok":true})");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), "Slow down.");
      ASSERT_NE(answer.error().problem(), nullptr);
      EXPECT_EQ(answer.error().problem()->Code, "rate_limited");
    }
    EXPECT_EQ(waitedSeconds(), c.waits);
    auto sent = server_.requests();
    // The retry must be a full repeat: same method, same path and the same body, byte for byte.
    ASSERT_EQ(sent.size(), c.retried ? 2u : 1u);
    for (const auto& request : sent) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, path);
      EXPECT_EQ(request.body, R"({"n":1})");
    }
  }
}

// One retry is the limit for a call. The second 429 also asks for a wait of one second, short
// enough to be accepted, yet it goes to the caller: two requests, one wait, and the later detail
// as the error.
TEST_F(SessionTest, SecondTooManyRequestsIsTheAnswer) {
  server_.on("GET", "/account")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "1")
      .reply(429, R"({"detail":"Still too fast."})")
      .header("Retry-After", "1");
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Still too fast.");
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{1});
}

// Without a detail to quote, the error text is built from the status code and its reason phrase.
// The 120 seconds are above the limit of 60, so a single request is made.
TEST_F(SessionTest, TooManyRequestsWithoutDetailNamesTheStatus) {
  server_.on("GET", "/account").reply(429, "").header("Retry-After", "120");
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 429 Too Many Requests.");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// Retry-After alone does not cause a retry: one second would be short enough, but the status is
// 503, so the answer is returned at once and the clock is never asked to wait.
TEST_F(SessionTest, OnlyTooManyRequestsIsRetried) {
  server_.on("GET", "/account").reply(503, R"({"detail":"Down."})").header("Retry-After", "1");
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Down.");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(waitedSeconds().empty());
}

// The key lets the service recognise the retry as the same write, so both attempts have to carry
// it unchanged.
TEST_F(SessionTest, WriteOnceSendsTheSameKeyOnTheRetry) {
  server_.on("POST", "/domains/a.com/outbound")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "2")
      .reply(202, R"({"status":"queued"})");
  nlohmann::json body{{"to", {"b@example.com"}}, {"subject", "Hi"}};
  auto answer = open().WriteOnce("POST", "/domains/a.com/outbound", "idem-42", body);
  ASSERT_TRUE(answer) << answer.error().text();
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    // Counting the header catches a retry that adds the key a second time instead of reusing the
    // headers it has.
    EXPECT_EQ(request.headers.count("Idempotency-Key"), 1u);
    EXPECT_EQ(request.header("Idempotency-Key"), "idem-42");
    EXPECT_EQ(request.body, body.dump());
  }
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{2});
}

TEST_F(SessionTest, BaseURLFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
  // Exactly one trailing slash is removed, not all of them: "/v1/" becomes "/v1", and "/v1//"
  // becomes "/v1/".
  const Case cases[] = {
      {std::nullopt, "https://api.ondrix.com/v1"},
      {"", "https://api.ondrix.com/v1"},
      {"http://localhost:8080/v1", "http://localhost:8080/v1"},
      {"http://localhost:8080/v1/", "http://localhost:8080/v1"},
      {"http://localhost:8080/v1//", "http://localhost:8080/v1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    Environment environment;
    if (c.value) environment.set("ODX_API_URL", *c.value);
    EXPECT_EQ(BaseURL(environment), c.base);
  }
}

TEST_F(SessionTest, TheSettingsComeFromTheEnvironmentGivenInsteadOfTheProcesss) {
  server_.on("GET", "/account").reply(200, "{}");
  // The process's own variable points at a closed port. If the session read it instead of the
  // settings it was given, the request below would fail to connect.
  ScopedEnv elsewhere("ODX_API_URL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
  Session given = open("key-123", with(settings(), "ODX_CONNECT_TIMEOUT", "5"));
  EXPECT_TRUE(given.Read("/account"));
}

TEST_F(SessionTest, TrailingSlashesOfTheBaseReachTheWire) {
  // Both spellings are scripted, so the request with the doubled slash gets a real 404 and is
  // recorded with its target.
  server_.on("GET", "/account").reply(200, "{}");
  server_.on("GET", "//account").reply(404, R"({"detail":"No such path."})");
  ASSERT_TRUE(
      open("key-123", with(settings(), "ODX_API_URL", server_.baseURL() + "/")).Read("/account"));
  // The second slash stays, so the path is no longer one the service knows.
  EXPECT_FALSE(
      open("key-123", with(settings(), "ODX_API_URL", server_.baseURL() + "//")).Read("/account"));
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The path is appended to the base after one slash has been dropped. A base ending in "/"
  // therefore gives "/v1/account", and one ending in "//" gives "/v1//account".
  EXPECT_EQ(sent[0].target, "/v1/account");
  EXPECT_EQ(sent[1].target, "/v1//account");
}

TEST_F(SessionTest, WhereRequestsGoIsFixedWhenTheSessionOpens) {
  server_.on("GET", "/account").reply(200, "{}");
  server_.on("GET", "/limited")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "0")
      .reply(200, "{}");
  // A named variable, not a temporary, because the test has to change it after the session was
  // opened from it.
  Environment variables = settings();
  Session session = open("key-123", variables);
  // From here on the variables lead to a port that refuses connections, so a session that looked
  // at them again would fail its next request.
  variables.set("ODX_API_URL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
  ASSERT_TRUE(session.Read("/account"));
  // The retry is built on the transfer thread, from what the session holds.
  ASSERT_TRUE(session.Read("/limited"));
  // One request for the account and two for the limited path, the 429 and its retry, all at the
  // server named when the session opened.
  EXPECT_EQ(server_.requests().size(), 3u);
  // A session opened now goes where the variables say.
  auto answer = open("key-123", variables).Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("request failed: Failed to connect to 127.0.0.1"));
}

// The route repeats its reply, and the five calls run one after another, so the connection is idle
// again whenever the next call begins.
TEST_F(SessionTest, SequentialRequestsShareAConnection) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  Session session = open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(session.Read("/account"));
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(SessionTest, AMovedSessionKeepsWorking) {
  server_.on("GET", "/account").reply(200, "{}").reply(200, "{}");
  Session first = open("moved-key");
  // The first request is made before the move, so that the session moved from is one already in
  // use, not one freshly opened.
  ASSERT_TRUE(first.Read("/account"));
  Session second = std::move(first);
  ASSERT_TRUE(second.Read("/account"));
  // The key moves along with the session: the last request recorded is the one sent through the
  // new owner.
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer moved-key");
}

// Sessions opened one after another on one engine, each with its own key, as the assistant
// server opens one per tool call: the connection is reused, the keys are not.
TEST_F(SessionTest, SessionsOnASharedEngineShareTheConnectionAndNotTheKey) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  // The clock goes to the engine here; the sessions below are given only the engine. It is held
  // outside the loop, so it outlives each session and keeps the connection open between them.
  auto engine = newEngine(clock_);
  for (const char* key : {"key-one", "key-two", "key-one"}) {
    Session session = mustOpen(key, settings(), {.engine = engine});
    ASSERT_TRUE(session.Read("/account"));
    // The third round returns to the first key, so a key left over from the session before would
    // show in either direction.
    EXPECT_EQ(server_.requests().back().header("Authorization"), std::string("Bearer ") + key);
  }
  EXPECT_EQ(server_.connectionCount(), 1);
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
TEST(ConcurrencySession, ManyThreadsShareOneSession) {
  constexpr int threads = 64;
  constexpr int perThread = 5;
  constexpr auto delay = std::chrono::milliseconds(100);
  FakeAPIServer server;
  // The answer repeats the number from the query, which ties each answer to the request that
  // caused it. The delay makes the requests overlap.
  server.on("GET", "/echo").handle([&](const testlib::RecordedRequest& request) {
    return Reply{200, R"({"n":)" + request.queryValue("n") + "}", {}, delay};
  });
  Session session = mustOpen("key", {{"ODX_API_URL", server.baseURL()}});

  // Both vectors have their full size before a thread starts, and each thread writes only to its
  // own slot, so no lock is needed. The slots are read after the join.
  std::vector<std::vector<std::string>> answers(threads);
  std::vector<std::string> failures(threads);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // The numbers are unique over all threads: thread 3 in its round 2 asks for 3 * 5 + 2 =
        // 17. An answer handed to the wrong caller would be noticed.
        auto answer = session.Read("/echo?n=" + std::to_string(t * perThread + i));
        if (!answer) {
          // The failure is stored and checked on the main thread once the workers have been
          // joined.
          failures[t] = answer.error().text();
          return;
        }
        answers[t].push_back(*answer);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  auto elapsed = std::chrono::steady_clock::now() - start;

  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(failures[t], "");
    ASSERT_EQ(answers[t].size(), static_cast<size_t>(perThread));
    for (int i = 0; i < perThread; ++i) {
      EXPECT_EQ(answers[t][i], R"({"n":)" + std::to_string(t * perThread + i) + "}");
    }
  }
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(threads * perThread));
  // One after another they would take 32 s; side by side, about ten delays.
  auto serial = delay * threads * perThread;
  // The bound is 32 s / 4 = 8 s, far above the expected second or so, which leaves room for slow
  // machines and for sanitizers but still rules out requests made one by one.
  EXPECT_LT(elapsed, serial / 4);
  // Connections are reused, not opened per request, and no more are opened than the bound.
  EXPECT_LE(server.connectionCount(), maxConnectionsPerHost);
  EXPECT_TRUE(server.verify());
}

// What an asynchronous call delivered, and on which thread.
struct Delivered {
  // Starts as a failure, so a call that timed out can't be taken for one that was answered.
  Result<std::string> answer = fail("never delivered");
  std::thread::id thread;
};

// Starts callAsync and waits for its done, with a bound so that a lost done fails the test
// instead of hanging it.
Delivered awaitCall(const Session& session, std::string method, std::string path,
                    Headers headers = {}, std::optional<nlohmann::json> body = std::nullopt) {
  // The callback shares ownership of the promise. If the wait below gives up and this function
  // returns, a late done still has a promise to set.
  auto promise = std::make_shared<std::promise<Delivered>>();
  auto future = promise->get_future();
  session.callAsync(std::move(method), std::move(path), std::move(headers), std::move(body),
                    [promise](Result<std::string> answer) {
                      promise->set_value(Delivered{std::move(answer), std::this_thread::get_id()});
                    });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "done was not called";
    return {};
  }
  return future.get();
}

// The asynchronous path has to give the same bodies and errors as the waiting one. A row with a
// body is a success; a row without one is compared by error text, status and code.
TEST_F(SessionTest, AsyncCallsAnswerAsTheWaitingOnes) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> body{};  // success
    std::string error{};                // failure text
    int64_t status = 0;
    std::string code{};
  };
  // The odd spacing and the 1.0 in the first body would be lost if the session parsed and rewrote
  // the JSON, so they show that the body is passed through as text.
  const Case cases[] = {
      {"success returns the body as sent", {200, R"({"b": 1.0, "a":2})"}, R"({"b": 1.0, "a":2})"},
      {"a problem",
       {422, R"({"code":"invalid","detail":"Check the fields."})"},
       std::nullopt,
       "Check the fields.",
       422,
       "invalid"},
      {"an answer without detail names its status",
       {502, ""},
       std::nullopt,
       "The API answered 502 Bad Gateway.",
       502,
       ""},
  };
  // One session serves all rows, so a failed call must leave it usable for the next.
  Session session = open();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/async/" + std::to_string(n++);
    server_.on("GET", path).reply(c.reply);
    server_.clearRequests();
    Delivered got = awaitCall(session, "GET", path);
    // done comes from the transfer thread, never from the caller's while it waits.
    EXPECT_NE(got.thread, std::this_thread::get_id());
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer key-123");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    if (c.body) {
      ASSERT_TRUE(got.answer) << got.answer.error().text();
      EXPECT_EQ(*got.answer, *c.body);
      continue;
    }
    ASSERT_FALSE(got.answer);
    EXPECT_EQ(got.answer.error().text(), c.error);
    // A problem is present even when the service sent no details: for the 502 it holds the status
    // and an empty code.
    const Problem* problem = got.answer.error().problem();
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->Status, c.status);
    EXPECT_EQ(problem->Code, c.code);
  }
}

// Errors found before anything is sent still arrive through done, not as an exception or a lost
// callback. The three cases are an unsupported scheme, a header value with a line break, and a
// session that was moved from.
TEST_F(SessionTest, AsyncCallsThatCannotBeSentFailAtOnce) {
  {
    // The session is a temporary, which lives to the end of this full expression. It is therefore
    // still open while awaitCall waits.
    Delivered got =
        awaitCall(open("key-123", with(settings(), "ODX_API_URL", "ftp://example.com/v1")), "GET",
                  "/account");
    ASSERT_FALSE(got.answer);
    EXPECT_EQ(got.answer.error().text(),
              R"(failed to create request: unsupported protocol scheme "ftp")");
  }
  Session session = open();
  // A carriage return and line feed would end the header line and let the rest pass as a header of
  // its own, so the value is refused. The error names the header but does not repeat the value.
  Delivered got = awaitCall(session, "GET", "/account", {{"X-Note", {"a\r\nInjected: 1"}}});
  ASSERT_FALSE(got.answer);
  EXPECT_EQ(got.answer.error().text(),
            R"(failed to create request: invalid value for header "X-Note")");
  Session moved = std::move(session);
  // The use after the move is intended: a session that gave up its contents must report that it is
  // no longer open.
  got = awaitCall(session, "GET", "/account");
  ASSERT_FALSE(got.answer);
  EXPECT_EQ(got.answer.error().text(), "failed to create request: the session is no longer open");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SessionTest, AsyncRetryWaitsByTheClockWithoutHoldingOtherRequests) {
  server_.on("POST", "/outbound")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "60")
      .reply(202, R"({"status":"queued"})");
  server_.on("GET", "/account").reply(200, R"({"account":{}})");
  // This clock stands still until the test moves it, so the retry stays pending for as long as the
  // test needs.
  clock_ = std::make_shared<ManualClock>();
  Session session = open();
  nlohmann::json body{{"subject", "Hi"}};

  auto posted = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = posted->get_future();
  session.callAsync("POST", "/outbound", {{"Idempotency-Key", {"idem-7"}}}, body,
                    [posted](Result<std::string> result) { posted->set_value(std::move(result)); });
  // The clock may be moved only once the retry has asked for its wait. Moved earlier, it would
  // start the minute from a later time, and the steps below would fall short.
  ASSERT_TRUE(clock_->awaitWaits(1));
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{60});

  // A second short of the minute the retry still waits, and the session serves other requests.
  clock_->advance(seconds(59));
  Delivered other = awaitCall(session, "GET", "/account");
  ASSERT_TRUE(other.answer) << other.answer.error().text();
  // Waiting for zero seconds only polls: a timeout means that done has not been called yet.
  EXPECT_EQ(answer.wait_for(seconds(0)), std::future_status::timeout);
  EXPECT_EQ(server_.requests("POST", "/outbound").size(), 1u);

  // 59 + 1 completes the 60 seconds asked for, which releases the retry.
  clock_->advance(seconds(1));
  // This bound is real time, for the retry's trip to the server, and has nothing to do with the
  // manual clock.
  ASSERT_EQ(answer.wait_for(seconds(10)), std::future_status::ready);
  auto result = answer.get();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, R"({"status":"queued"})");
  auto sent = server_.requests("POST", "/outbound");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.header("Idempotency-Key"), "idem-7");
    EXPECT_EQ(request.body, body.dump());
  }
}

// The limit of one retry holds for asynchronous calls as well. With a Retry-After of 0 the retry
// goes out without a wait, and the second 429 is delivered.
TEST_F(SessionTest, AsyncSecondTooManyRequestsIsTheAnswer) {
  server_.on("GET", "/account")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "0")
      .reply(429, R"({"detail":"Still too fast."})")
      .header("Retry-After", "0");
  Delivered got = awaitCall(open(), "GET", "/account");
  ASSERT_FALSE(got.answer);
  EXPECT_EQ(got.answer.error().text(), "Still too fast.");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(SessionTest, ClosingASessionEndsItsAsyncCalls) {
  server_.on("GET", "/slow").reply(Reply{200, "{}", {}, std::chrono::minutes(1)});
  server_.on("GET", "/limited")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "60");
  // The mutex and the list are declared before the session and so outlive it, which matters
  // because the callbacks write to them while the session is being closed.
  std::mutex mutex;
  std::vector<std::string> errors;
  auto record = [&](Result<std::string> answer) {
    std::lock_guard lock(mutex);
    errors.push_back(answer ? "answered " + *answer : answer.error().text());
  };
  // With the jumping clock the retry would be sent at once; this one holds it in its wait until
  // the session closes.
  clock_ = std::make_shared<ManualClock>();
  // Held in an optional so that the test can destroy it at a chosen point and time how long that
  // takes.
  std::optional<Session> session = open();
  session->readAsync("/slow", record);
  session->readAsync("/limited", record);
  // The 429 has come back, and its retry waits for the clock.
  ASSERT_TRUE(clock_->awaitWaits(1));
  // And the slow call is at the server, being answered, not still on its way there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_.requests("GET", "/slow").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the slow call never arrived";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto closing = std::chrono::steady_clock::now();
  // Destroying the session must end both calls, one in transfer and one waiting to retry, and run
  // their callbacks before it returns: the list is checked right after, with no further waiting.
  session.reset();
  const auto took = std::chrono::steady_clock::now() - closing;
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) EXPECT_THAT(error, StartsWith("request failed: "));
  // Neither the minute of the slow answer nor the minute of the retry's wait is waited for.
  EXPECT_LT(took, std::chrono::seconds(30));
}

// A setting that cannot be used fails the opening of the session, so that no request is made
// with it.
TEST_F(SessionTest, LimitsThatAreNotWholeSecondsAreRefusedAtOpen) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  struct Case {
    const char* name;
    std::string value;
    std::string error;  // empty: the session opens
  };
  // The two settings differ in their lower limit: 0 is refused for the connect timeout but
  // accepted for the low speed time. 86401 is one above the upper limit they share. The error
  // quotes the value and names the range.
  const Case cases[] = {
      {"ODX_CONNECT_TIMEOUT", "0",
       R"(ODX_CONNECT_TIMEOUT is "0", not a whole number of seconds from 1 to 86400)"},
      {"ODX_CONNECT_TIMEOUT", "86401",
       R"(ODX_CONNECT_TIMEOUT is "86401", not a whole number of seconds from 1 to 86400)"},
      {"ODX_LOW_SPEED_TIME", "1.5",
       R"(ODX_LOW_SPEED_TIME is "1.5", not a whole number of seconds from 0 to 86400)"},
      {"ODX_LOW_SPEED_TIME", "soon",
       R"(ODX_LOW_SPEED_TIME is "soon", not a whole number of seconds from 0 to 86400)"},
      {"ODX_LOW_SPEED_TIME", "0", ""},
      {"ODX_CONNECT_TIMEOUT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    server_.clearRequests();
    // Calls Open directly because mustOpen would report the expected refusals as test failures.
    auto session = Session::Open("key-123", with(settings(), c.name, c.value), {clock_});
    if (!c.error.empty()) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_TRUE(session->Read("/account"));
    EXPECT_EQ(server_.requests().size(), 1u);
  }
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
TEST(ConcurrencySessionAsync, ManyChainedCallsShareOneSession) {
  constexpr int calls = 150;
  constexpr auto delay = std::chrono::milliseconds(300);
  FakeAPIServer server;
  for (std::string step : {"first", "second"}) {
    // The handler is stored and runs after this round of the loop has ended, so it takes its own
    // copy of the step.
    server.on("GET", "/" + step).handle([step, delay](const testlib::RecordedRequest& request) {
      return Reply{200, step + ":" + request.queryValue("n"), {}, delay};
    });
  }
  Session session = mustOpen("key", {{"ODX_API_URL", server.baseURL()}});

  // Each call's done starts the next step of its chain, as a caller's task would.
  std::vector<std::string> first(calls), second(calls);
  std::mutex mutex;
  std::condition_variable allDone;
  int left = calls;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    std::string n = std::to_string(i);
    session.readAsync("/first?n=" + n, [&, i, n](Result<std::string> answer) {
      first[i] = answer ? *answer : answer.error().text();
      // The second request is started from inside the first one's done, so a session that could
      // not take new calls during a callback would get stuck here.
      session.readAsync("/second?n=" + n, [&, i](Result<std::string> answer) {
        second[i] = answer ? *answer : answer.error().text();
        std::lock_guard lock(mutex);
        if (--left == 0) allDone.notify_all();
      });
    });
  }
  {
    std::unique_lock lock(mutex);
    // The predicate covers the case in which the last chain ends before this wait begins; the
    // notification alone would then be missed.
    ASSERT_TRUE(allDone.wait_for(lock, std::chrono::seconds(30), [&] { return left == 0; }));
  }
  auto elapsed = std::chrono::steady_clock::now() - start;

  for (int i = 0; i < calls; ++i) {
    EXPECT_EQ(first[i], "first:" + std::to_string(i));
    EXPECT_EQ(second[i], "second:" + std::to_string(i));
  }
  EXPECT_EQ(server.requests().size(), static_cast<size_t>(2 * calls));
  // One after another they would take 90 s; side by side over the bounded connections of
  // HTTP/1.1, about ten delays.
  EXPECT_LT(elapsed, delay * 30);
  EXPECT_TRUE(server.verify());
}

// The file of certificates to trust is read as the key file is: a named pipe would block the
// TLS library's read, and a file without end would fill the memory.
TEST(CertificateFile, OnlyARegularFileWithinItsCapIsTaken) {
  // The process id keeps the folders of test processes running at the same time apart.
  const std::string folder = ::testing::TempDir() + "certificates-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string pipe = folder + "/pipe.pem";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string large = folder + "/large.pem";
  std::ofstream(large).close();
  // Extends the empty file to 4 MiB plus one byte, the smallest size above the cap, without
  // writing any contents.
  std::filesystem::resize_file(large, (4 << 20) + 1);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {pipe, "SSL_CERT_FILE is \"" + pipe + "\", a named pipe, not a file of certificates"},
      {"/dev/zero", "SSL_CERT_FILE is \"/dev/zero\", a device, not a file of certificates"},
      {folder, "SSL_CERT_FILE is \"" + folder + "\", a folder, not a file of certificates"},
      {large, "SSL_CERT_FILE is \"" + large +
                  "\", which holds more than 4 MiB, more than a file of certificates"},
      {folder + "/missing.pem", "SSL_CERT_FILE is \"" + folder +
                                    "/missing.pem\", which can't be read: no such file or "
                                    "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The address must be HTTPS for the certificate file to matter. Nothing has to listen there,
    // since the opening fails before a connection is tried.
    Environment environment{{"ODX_API_URL", "https://127.0.0.1:1/v1"}, {"SSL_CERT_FILE", c.path}};
    // A read that blocked would hang the test: it runs aside, and a writer frees it.
    auto opening =
        std::async(std::launch::async, [&] { return Session::Open("key", environment); });
    // Opening the pipe for writing releases a reader blocked in its own open, and closing it again
    // gives that reader the end of the file. With O_NONBLOCK this open fails instead of blocking
    // if no reader is there. Without the release, get() below would wait forever.
    if (opening.wait_for(seconds(5)) != std::future_status::ready) {
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "the opening blocked";
    }
    auto session = opening.get();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), c.error);
  }

  // Plain HTTP makes no TLS connection, so the file is not looked at.
  FakeAPIServer server;
  server.on("GET", "/account").reply(200, "{}");
  // The same pipe that was refused above is given again, so the success comes from the scheme
  // alone.
  Environment plain{{"ODX_API_URL", server.baseURL()}, {"SSL_CERT_FILE", pipe}};
  auto answer = mustOpen("key", plain).Read("/account");
  EXPECT_TRUE(answer) << answer.error().text();
  EXPECT_TRUE(server.verify());
  std::filesystem::remove_all(folder);
}

TEST_F(DelayServerTest, TrustIsFixedWhenTheSessionOpens) {
  startAnsweringEmptyObjects();
  // Both sessions use one server and differ only in whether the certificate was named when they
  // opened. The first makes its request after the variable is gone, so it must have taken its
  // trust at opening.
  Session trusting = mustOpen("key", settings_);
  settings_.unset("SSL_CERT_FILE");
  Session doubting = mustOpen("key", settings_);
  EXPECT_TRUE(trusting.Read("/account"));
  auto answer = doubting.Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  // Only the trusting session's request was served; the other one failed at the certificate,
  // before it could send a request.
  EXPECT_EQ(server_->requestsServed(), 1);
}

}  // namespace
}  // namespace odx::httpapi
