/*
 * Sends requests through real sessions to local servers and checks both what arrives there and the
 * text of the error that comes back. Tests of ordinary answers script the fixture's server_, while
 * those that need broken, stalled or oversized ones point ODX_API_URL at a HostileServer. The
 * start of an error's text tells how far a call got: creating the request, encoding its body,
 * sending it, or reading the response. Calls that might never end go through readEachAtOnce, which
 * turns a hang into an ordinary failed result.
 */
#include "httpapi/session.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpapi/session_fixtures.h"
#include "httpapi/transfer.h"
#include "support/version.h"
#include "testlib/hostile_server.h"

namespace odx::httpapi {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testlib::HostileServer;

// The platform is settled at compile time. An empty result means that nothing is expected here,
// and the header test then skips itself instead of failing.
std::string expectedUserAgent() {
#if defined(__linux__) && defined(__x86_64__)
  return "OndrixCLI/" + std::string(Version) + " (linux; amd64)";
#elif defined(__linux__) && defined(__aarch64__)
  return "OndrixCLI/" + std::string(Version) + " (linux; arm64)";
#else
  return "";
#endif
}

TEST_F(SessionTest, EveryRequestCarriesTheFourHeaders) {
  if (expectedUserAgent().empty()) GTEST_SKIP() << "no expected User-Agent for this platform";
  server_.on("GET", "/account").reply(200, "{}");
  server_.on("POST", "/domains").reply(201, "{}");
  server_.on("DELETE", "/domains/a.com").reply(204, "");
  server_.on("PUT", "/domains/a.com").reply(200, "{}");
  Session session = open();
  ASSERT_TRUE(session.Read("/account"));
  ASSERT_TRUE(session.Write("POST", "/domains", nlohmann::json{{"domain", "a.com"}}));
  ASSERT_TRUE(session.Write("DELETE", "/domains/a.com"));
  // Extra headers go out too, but never in place of the session's own.
  ASSERT_TRUE(session.call("PUT", "/domains/a.com",
                           {{"authorization", {"Bearer stolen"}},
                            {"User-Agent", {"other"}},
                            {"X-Trace", {"one", "two"}}},
                           nlohmann::json::object()));

  // The requests are looked at in the order they were made, so sent[0] is the read and sent[3] the
  // PUT with the extra headers.
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& request : sent) {
    SCOPED_TRACE(request.method + " " + request.path);
    // The PUT passed an authorization of its own in lower case. One header with the session's key
    // shows that the extra was dropped, neither sent beside it nor put in its place.
    EXPECT_EQ(request.headers.count("Authorization"), 1u);
    EXPECT_EQ(request.header("Authorization"), "Bearer key-123");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.headers.count("User-Agent"), 1u);
    EXPECT_EQ(request.header("User-Agent"), expectedUserAgent());
    // curl can add "Expect: 100-continue" to a request with a body by itself, which makes it wait
    // for the server before the body is sent.
    EXPECT_FALSE(request.hasHeader("Expect"));
  }
  // A call without a body sends none, whereas an empty JSON object is a body and goes out as "{}".
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].body, R"({"domain":"a.com"})");
  EXPECT_EQ(sent[2].body, "");
  EXPECT_EQ(sent[3].body, "{}");
  // Both values of one extra header have to arrive as separate entries and in the order given,
  // which equal_range preserves.
  auto [first, last] = sent[3].headers.equal_range("X-Trace");
  std::vector<std::string> traces;
  for (auto it = first; it != last; ++it) traces.push_back(it->second);
  EXPECT_EQ(traces, (std::vector<std::string>{"one", "two"}));
}

TEST_F(SessionTest, UnusableBaseURLFailsBeforeSending) {
  struct Case {
    std::string base;
    std::string error;
    // The error goes on with curl's own reason, whose wording differs between versions.
    bool curlReasonFollows = false;
  };
  // The path is joined to the base before the check, so "localhost:8080/v1" is reported as
  // "localhost:8080/v1/account". Its "localhost:" must count as a host and not as a scheme, or the
  // message would speak of an unsupported scheme instead.
  const Case cases[] = {
      {"localhost:8080/v1",
       R"(failed to create request: missing protocol scheme in URL "localhost:8080/v1/account")"},
      {"api.example.com",
       R"(failed to create request: missing protocol scheme in URL "api.example.com/account")"},
      {"ftp://example.com/v1", R"(failed to create request: unsupported protocol scheme "ftp")"},
      {"file:///etc", R"(failed to create request: unsupported protocol scheme "file")"},
      {"http:///v1", R"(failed to create request: invalid URL "http:///v1/account": no host)"},
      {"http://exa mple.com",
       R"(failed to create request: invalid URL "http://exa mple.com/account": )", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto answer = open("key-123", with(settings(), "ODX_API_URL", c.base)).Read("/account");
    ASSERT_FALSE(answer);
    if (c.curlReasonFollows) {
      EXPECT_THAT(answer.error().text(), StartsWith(c.error));
      // A longer text than the expected start proves that some reason follows the colon, without
      // fixing its wording.
      EXPECT_GT(answer.error().text().size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
}

// A line break inside a value would end the header early: this key would add a line "X-Injected:
// 1" to the request. A lone "\n" is refused just like "\r\n", and so is a name with a space in it.
TEST_F(SessionTest, HeadersThatCouldSplitTheRequestAreRefused) {
  Session badKey = open("key\r\nX-Injected: 1");
  auto answer = badKey.Read("/account");
  ASSERT_FALSE(answer);
  // The key itself is not shown.
  EXPECT_EQ(answer.error().text(),
            R"(failed to create request: invalid value for header "Authorization")");

  Session session = open();
  answer = session.call("POST", "/account", {{"Idempotency-Key", {"a\nb"}}}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(),
            R"(failed to create request: invalid value for header "Idempotency-Key")");
  answer = session.call("POST", "/account", {{"Bad Name", {"x"}}}, std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), R"(failed to create request: invalid header name "Bad Name")");
  // The error texts alone would not show that nothing went out, so the server's own record is
  // checked for all three calls.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SessionTest, TransportFailures) {
  {
    auto answer = open("key-123", with(settings(), "ODX_API_URL",
                                       "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1"))
                      .Read("/account");
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(),
                StartsWith("request failed: Failed to connect to 127.0.0.1"));
    // No answer of the API stands behind a transport failure, so the error has no problem to point
    // to.
    EXPECT_EQ(answer.error().problem(), nullptr);
  }
  {
    // The reply names its own path as the target and repeat() keeps it available for each hop, so
    // only the limit of ten redirects ends the loop. The Location includes the base URL's /v1,
    // which the scripted paths leave out.
    server_.on("GET", "/loop").reply(302, "").header("Location", "/v1/loop").repeat();
    auto answer = open().Read("/loop");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "request failed: Maximum (10) redirects followed");
  }
  {
    HostileServer reset(HostileServer::reset());
    auto answer =
        open("key-123", with(settings(), "ODX_API_URL", reset.baseURL())).Read("/account");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "request failed: Recv failure: Connection reset by peer");
  }
  {
    // The headers promise 100 bytes but only the 11 of {"partial": arrive, so 100 - 11 = 89 are
    // missing. As the headers came through whole, the failure counts as one of reading the
    // response and not of the request.
    HostileServer raw(
        HostileServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"));
    auto answer = open("key-123", with(settings(), "ODX_API_URL", raw.baseURL())).Read("/account");
    ASSERT_FALSE(answer);
    // curl's wording differs between versions; the count of missing bytes is in each.
    EXPECT_THAT(answer.error().text(), StartsWith("failed to read response: "));
    EXPECT_THAT(answer.error().text(), HasSubstr("89 bytes"));
  }
}

TEST_F(SessionTest, BodyThatCannotBeEncodedIsNotSent) {
  Session session = open();
  // The byte 0xFF cannot occur in UTF-8, so the JSON library refuses to serialise the string. That
  // has to come back as an error of the call, before anything is sent.
  auto answer = session.Write("POST", "/domains", nlohmann::json{{"domain", "\xff"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(),
            "failed to marshal request body: invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SessionTest, RedirectsAreFollowed) {
  server_.on("GET", "/old").reply(301, "").header("Location", "/v1/new");
  server_.on("GET", "/new").reply(200, R"({"moved":true})");
  auto answer = open().Read("/old");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, R"({"moved":true})");
}

TEST_F(SessionTest, StatusLineWithoutReasonGetsTheStandardOne) {
  // The status line ends right after the code, so the text "Service Unavailable" can only come
  // from the client's side.
  HostileServer raw(
      HostileServer::answer("HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  auto answer = open("key-123", with(settings(), "ODX_API_URL", raw.baseURL())).Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 503 Service Unavailable.");
}

TEST_F(SessionTest, StatusLineKeepsTheServersReason) {
  // 418 with an unusual reason tells the server's words apart from a standard text looked up by
  // code.
  HostileServer raw(HostileServer::answer(
      "HTTP/1.1 418 Out of Coffee\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  auto answer = open("key-123", with(settings(), "ODX_API_URL", raw.baseURL())).Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 418 Out of Coffee.");
}

// What the status line says, as the header callback reads it from curl.
TEST(HeaderLines, AStatusIsThreeDigitsOrNone) {
  // A status of 0 stands for a line whose code could not be read; its reason then stays empty too,
  // even though "OK" follows in the line.
  struct Case {
    std::string line;
    long status;
    std::string reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "OK"},
      {"HTTP/2 404 \r\n", 404, ""},
      {"HTTP/1.1 20x OK\r\n", 0, ""},
      // Digits enough to overflow any integer.
      {"HTTP/1.1 99999999999999999999999 OK\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line gets a fresh Exchange, so a status left by the case before cannot pass for the
    // result of this one.
    Exchange exchange;
    // A line with an unreadable status is still accepted here; only the fields of the exchange
    // tell the difference.
    ASSERT_TRUE(takeHeaderLine(exchange, c.line));
    EXPECT_EQ(exchange.answer.status, c.status);
    EXPECT_EQ(exchange.reason, c.reason);
  }
}

// Starts one GET on each session at once and waits for all, but not for ever: a call that
// would hang fails the test instead.
std::vector<Result<std::string>> readEachAtOnce(const std::vector<Session>& sessions,
                                                std::chrono::seconds bound) {
  // The callback shares ownership of its promise because it may run after this function has given
  // up waiting and returned. A promise owned by this vector alone would be destroyed by then.
  std::vector<std::shared_ptr<std::promise<Result<std::string>>>> promises;
  std::vector<std::future<Result<std::string>>> futures;
  for (const Session& session : sessions) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    futures.push_back(promise->get_future());
    session.readAsync("/account", [promise](Result<std::string> answer) {
      promise->set_value(std::move(answer));
    });
    promises.push_back(std::move(promise));
  }
  // One deadline serves all the futures, so the whole wait is at most about the bound and not the
  // bound times the number of sessions. Answers that are ready by then are still collected.
  auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<Result<std::string>> answers;
  for (auto& future : futures) {
    if (future.wait_until(deadline) != std::future_status::ready) {
      // A late call still fills its place, which keeps answers[i] the answer of sessions[i].
      answers.push_back(fail("still waiting after " + std::to_string(bound.count()) + " s"));
    } else {
      answers.push_back(future.get());
    }
  }
  return answers;
}

TEST(SessionLimits, StalledServersAreGivenUpWhileSlowAnswersArriveWhole) {
  testlib::UnacceptingListener full;
  HostileServer silent(HostileServer::silence());
  // One byte every two seconds is half a byte per second, below the one byte per second that a
  // transfer must keep up.
  HostileServer headerDrip(HostileServer::drip("HTTP/1.1 200 OK\r\nX-Drip: ", seconds(2)));
  HostileServer bodyDrip(
      HostileServer::drip("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", seconds(2)));
  // Ten bytes a second for four seconds: four times the one second a stall is allowed.
  HostileServer slow(HostileServer::drip("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n",
                                         std::chrono::milliseconds(100)));
  struct Case {
    std::string name;
    std::string url;
    std::string want;  // the error, or the body
  };
  const std::string stalled = "the server sent less than 1 byte per second for 1 second";
  // Where the stall happens decides how the error starts: before the headers are complete the
  // request failed, after them the reading of the response did.
  std::vector<Case> cases = {
      {"accepts and never answers", silent.baseURL(), "request failed: " + stalled},
      {"drips a header byte every 2 s", headerDrip.baseURL(), "request failed: " + stalled},
      {"drips the body", bodyDrip.baseURL(), "failed to read response: " + stalled},
      {"slow but steady", slow.baseURL(), std::string(40, 'x')},
  };
  // Connecting can only time out while the listener's queue is full. If it could not be filled,
  // the test is marked as failed, but the other cases still run.
  if (full.ready()) {
    cases.push_back({"never accepts", full.baseURL(),
                     "request failed: couldn't connect to 127.0.0.1:" +
                         std::to_string(full.port()) + " within 1 second"});
  } else {
    ADD_FAILURE() << "the listener's queue could not be filled; the connect timeout is untested";
  }
  std::vector<Session> sessions;
  for (const Case& c : cases) {
    sessions.push_back(mustOpen(
        "key",
        {{"ODX_API_URL", c.url}, {"ODX_CONNECT_TIMEOUT", "1"}, {"ODX_LOW_SPEED_TIME", "1"}}));
  }
  // The cases run side by side, so the test takes about as long as the slowest, the four seconds
  // of the steady answer. The 30 seconds only catch a call that hangs.
  auto answers = readEachAtOnce(sessions, seconds(30));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i] ? *answers[i] : answers[i].error().text(), cases[i].want);
  }
}

TEST(SessionLimits, AnswersBeyondTheCeilingFail) {
  // 64 << 10 is 65536 bytes, which the chunked case below writes as the size line "10000" in
  // hexadecimal.
  constexpr size_t piece = 64 << 10;
  const std::string tooLarge = "failed to read response: the answer is larger than 32 MiB";
  const std::string headersTooLarge = "request failed: the answer's headers are too large";
  auto withLength = [](int status, size_t length) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    HostileServer::Act act;
    std::string want;  // the error; empty for a body of the ceiling's size
  };
  // The ceiling itself is still allowed and one byte more is not, whatever the status. The streams
  // without a total size do not end by themselves, so there the client has to stop, with no
  // Content-Length to warn it. Headers have a limit of their own and an error of their own.
  const Case cases[] = {
      {"exactly the ceiling",
       HostileServer::stream(withLength(200, maxAnswerBytes), std::string(piece, 'x'),
                             maxAnswerBytes),
       ""},
      {"one byte more",
       HostileServer::stream(withLength(200, maxAnswerBytes + 1), std::string(piece, 'x'),
                             maxAnswerBytes + 1),
       tooLarge},
      {"an error page of 100 MB",
       HostileServer::stream(withLength(500, 100'000'000), std::string(piece, 'x'), 100'000'000),
       tooLarge},
      {"an endless chunked stream",
       HostileServer::stream("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                             fmt::format("{:x}\r\n{}\r\n", piece, std::string(piece, 'x'))),
       tooLarge},
      {"an endless body that runs until the connection closes",
       HostileServer::stream("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                             std::string(piece, 'x')),
       tooLarge},
      {"endless header lines",
       HostileServer::stream("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'x') + "\r\n"),
       headersTooLarge},
      {"one header line of 200 KiB",
       HostileServer::answer("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 << 10, 'x') +
                             "\r\nContent-Length: 2\r\n\r\n{}"),
       headersTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(c.act);
    std::vector<Session> sessions;
    sessions.push_back(mustOpen("key", {{"ODX_API_URL", server.baseURL()}}));
    // A session that missed the ceiling on an endless stream would show up here as "still waiting
    // after 20 s".
    auto answer = readEachAtOnce(sessions, seconds(20))[0];
    if (c.want.empty()) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(answer->size(), maxAnswerBytes);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), c.want);
    }
  }
}

TEST(SessionLimits, MisleadingFailuresNameTheirCause) {
  HostileServer emptyLocation(
      HostileServer::answer("HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 2\r\n\r\n{}"));
  HostileServer listener(HostileServer::answer(testlib::rawAnswer(200, "OK", {}, "{}")));
  struct Case {
    std::string name;
    std::string url;
    std::string key;
    std::string want;  // the error, or the body
  };
  // The two long keys lie on either side of the 256 KiB limit for a header value: 64 KiB passes,
  // and a megabyte, 1024 KiB, is refused.
  const Case cases[] = {
      {"a redirect to an empty Location", emptyLocation.baseURL(), "key",
       "request failed: the server answered 302 Found with an empty Location"},
      {"a key of 64 KiB", listener.baseURL(), std::string(64 << 10, 'k'), "{}"},
      {"a key of a megabyte", listener.baseURL(), std::string(1 << 20, 'k'),
       R"(failed to create request: the value for header "Authorization" is longer than 256 KiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Session> sessions;
    sessions.push_back(mustOpen(c.key, {{"ODX_API_URL", c.url}}));
    auto answer = readEachAtOnce(sessions, seconds(10))[0];
    EXPECT_EQ(answer ? *answer : answer.error().text(), c.want);
  }
  // Two cases use this listener but only one request reached it, so the megabyte key was refused
  // before anything was sent.
  auto heads = listener.requestHeads();
  ASSERT_EQ(heads.size(), 1u);
  // The line break after the last "k" proves that the long key arrived whole and was not cut
  // short.
  EXPECT_THAT(heads[0], HasSubstr("Authorization: Bearer " + std::string(64 << 10, 'k') + "\r\n"));
}

TEST_F(DelayServerTest, ACertificateNobodyVouchesForIsRefused) {
  startAnsweringEmptyObjects();
  // Without this setting the session has only the system's certificates to go by, and none of them
  // vouches for the test server.
  settings_.unset("SSL_CERT_FILE");
  Session session = mustOpen("key", settings_);
  auto answer = session.Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("request failed: "));
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  // The connection has to fail before a request is served, so the key in its header is not handed
  // to an unverified server.
  EXPECT_EQ(server_->requestsServed(), 0);
}

}  // namespace
}  // namespace odx::httpapi
