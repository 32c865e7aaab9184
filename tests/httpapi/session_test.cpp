#include "httpapi/session.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "httpapi/engine.h"
#include "support/version.h"
#include "testlib/delay_server.h"
#include "testlib/fake_api_server.h"
#include "testlib/hostile_server.h"
#include "testlib/manual_clock.h"

namespace odx::httpapi {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testlib::FakeAPIServer;
using testlib::HostileServer;
using testlib::ManualClock;
using testlib::page;
using testlib::Reply;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A port on which nothing listens.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class SessionTest : public ::testing::Test {
 protected:
  Session open(std::string key = "key-123") { return Session::Open(std::move(key), {clock_}); }
  // The waits the sessions' calls asked for, in whole seconds.
  std::vector<int64_t> waitedSeconds() const {
    std::vector<int64_t> waited;
    for (auto wait : clock_->waits()) {
      waited.push_back(std::chrono::duration_cast<seconds>(wait).count());
    }
    return waited;
  }

  void TearDown() override { EXPECT_TRUE(server_.verify()); }

  FakeAPIServer server_;
  ScopedEnv url_{"ODX_API_URL", server_.baseURL()};
  // Waiting calls go on at once; a test that looks at a call while it waits sets one it moves.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(ManualClock::Mode::jumping);
};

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

  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& request : sent) {
    SCOPED_TRACE(request.method + " " + request.path);
    EXPECT_EQ(request.headers.count("Authorization"), 1u);
    EXPECT_EQ(request.header("Authorization"), "Bearer key-123");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.headers.count("User-Agent"), 1u);
    EXPECT_EQ(request.header("User-Agent"), expectedUserAgent());
    EXPECT_FALSE(request.hasHeader("Expect"));
  }
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].body, R"({"domain":"a.com"})");
  EXPECT_EQ(sent[2].body, "");
  EXPECT_EQ(sent[3].body, "{}");
  auto [first, last] = sent[3].headers.equal_range("X-Trace");
  std::vector<std::string> traces;
  for (auto it = first; it != last; ++it) traces.push_back(it->second);
  EXPECT_EQ(traces, (std::vector<std::string>{"one", "two"}));
}

TEST_F(SessionTest, BaseURLFollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string base;
  };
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
  ScopedEnv elsewhere("ODX_API_URL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
  Session given = Session::Open("key-123", {.clock = clock_,
                                            .environment = Environment{
                                                {"ODX_API_URL", server_.baseURL()},
                                                {"ODX_CONNECT_TIMEOUT", "5"},
                                            }});
  EXPECT_TRUE(given.Read("/account"));
  Session unusable = Session::Open(
      "key-123", {.clock = clock_, .environment = Environment{{"ODX_LOW_SPEED_TIME", "soon"}}});
  auto refused = unusable.Read("/account");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            R"(failed to create request: ODX_LOW_SPEED_TIME is "soon", not a whole number of )"
            "seconds from 0 to 86400");
}

TEST_F(SessionTest, TrailingSlashesOfTheBaseReachTheWire) {
  server_.on("GET", "/account").reply(200, "{}");
  server_.on("GET", "//account").reply(404, R"({"detail":"No such path."})");
  {
    ScopedEnv env("ODX_API_URL", server_.baseURL() + "/");
    ASSERT_TRUE(open().Read("/account"));
  }
  {
    ScopedEnv env("ODX_API_URL", server_.baseURL() + "//");
    // The second slash stays, so the path is no longer one the service knows.
    EXPECT_FALSE(open().Read("/account"));
  }
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/account");
  EXPECT_EQ(sent[1].target, "/v1//account");
}

TEST_F(SessionTest, WhereRequestsGoIsFixedWhenTheSessionOpens) {
  server_.on("GET", "/account").reply(200, "{}");
  server_.on("GET", "/limited")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "0")
      .reply(200, "{}");
  Session session = open();
  ScopedEnv elsewhere("ODX_API_URL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
  ASSERT_TRUE(session.Read("/account"));
  // The retry is built on the transfer thread, from what the session holds.
  ASSERT_TRUE(session.Read("/limited"));
  EXPECT_EQ(server_.requests().size(), 3u);
  // A session opened now goes where the environment says.
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("request failed: Failed to connect to 127.0.0.1"));
}

TEST_F(SessionTest, UnusableBaseURLFailsBeforeSending) {
  struct Case {
    std::string base;
    std::string error;
    // The error goes on with curl's own reason, whose wording differs between versions.
    bool curlReasonFollows = false;
  };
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
    ScopedEnv env("ODX_API_URL", c.base);
    auto answer = open().Read("/account");
    ASSERT_FALSE(answer);
    if (c.curlReasonFollows) {
      EXPECT_THAT(answer.error().text(), StartsWith(c.error));
      EXPECT_GT(answer.error().text().size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error().text(), c.error);
    }
  }
}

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
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SessionTest, TransportFailures) {
  {
    ScopedEnv env("ODX_API_URL", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1");
    auto answer = open().Read("/account");
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error().text(),
                StartsWith("request failed: Failed to connect to 127.0.0.1"));
    EXPECT_EQ(answer.error().problem(), nullptr);
  }
  {
    server_.on("GET", "/loop").reply(302, "").header("Location", "/v1/loop").repeat();
    auto answer = open().Read("/loop");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "request failed: Maximum (10) redirects followed");
  }
  {
    HostileServer reset(HostileServer::reset());
    ScopedEnv env("ODX_API_URL", reset.baseURL());
    auto answer = open().Read("/account");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "request failed: Recv failure: Connection reset by peer");
  }
  {
    HostileServer raw(
        HostileServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"));
    ScopedEnv env("ODX_API_URL", raw.baseURL());
    auto answer = open().Read("/account");
    ASSERT_FALSE(answer);
    // curl's wording differs between versions; the count of missing bytes is in each.
    EXPECT_THAT(answer.error().text(), StartsWith("failed to read response: "));
    EXPECT_THAT(answer.error().text(), HasSubstr("89 bytes"));
  }
}

TEST_F(SessionTest, BodyThatCannotBeEncodedIsNotSent) {
  Session session = open();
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

TEST_F(SessionTest, AnswersBecomeBodiesOrProblems) {
  struct Case {
    std::string name{};
    Reply reply{};
    std::optional<std::string> body{};  // success
    std::string error{};                // failure text
    int64_t status = 0;
    std::string code{};
    std::vector<std::pair<std::string, std::string>> fieldErrors{};
  };
  const Case cases[] = {
      {.name = "success returns the body as sent",
       .reply = {200, R"({"b": 1.0, "a":2})"},
       .body = R"({"b": 1.0, "a":2})"},
      {.name = "an empty success body", .reply = {204, ""}, .body = ""},
      {.name = "a redirect without a target is an answer", .reply = {302, "x"}, .body = "x"},
      {.name = "problem with field errors",
       .reply = {422,
                 R"({"status":422,"code":"invalid","detail":"Check the fields.","errors":)"
                 R"([{"field":"alias","detail":"is taken"},{"field":"to","detail":"is empty"}]})"},
       .error = "Check the fields.",
       .status = 422,
       .code = "invalid",
       .fieldErrors = {{"alias", "is taken"}, {"to", "is empty"}}},
      {.name = "problem without a status keeps the answer's",
       .reply = {403, R"({"detail":"Your plan has no room."})"},
       .error = "Your plan has no room.",
       .status = 403},
      {.name = "empty detail with field errors",
       .reply = {422, R"({"status":422,"code":"invalid","detail":"",)"
                      R"("errors":[{"field":"alias","detail":"is taken"}]})"},
       .error = "The API answered 422 Unprocessable Entity.",
       .status = 422},
      {.name = "HTML page",
       .reply = {404, "<html><body>Not here</body></html>", {{"Content-Type", "text/html"}}},
       .error = "The API answered 404 Not Found.",
       .status = 404},
      {.name = "empty body",
       .reply = {502, ""},
       .error = "The API answered 502 Bad Gateway.",
       .status = 502},
      {.name = "a problem of the wrong shape",
       .reply = {500, R"({"detail":"Broken.","errors":"many"})"},
       .error = "The API answered 500 Internal Server Error.",
       .status = 500},
      {.name = "JSON that is not an object",
       .reply = {400, "[]"},
       .error = "The API answered 400 Bad Request.",
       .status = 400},
  };

  Session session = open();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/case/" + std::to_string(n++);
    server_.on("GET", path).reply(c.reply);
    auto answer = session.Read(path);
    if (c.body) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, *c.body);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), c.error);
    const Problem* problem = answer.error().problem();
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->Detail, c.error);
    EXPECT_EQ(problem->Status, c.status);
    EXPECT_EQ(problem->Code, c.code);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& e : problem->Errors) fields.emplace_back(e.Field, e.Detail);
    EXPECT_EQ(fields, c.fieldErrors);
  }
}

TEST_F(SessionTest, StatusLineWithoutReasonGetsTheStandardOne) {
  HostileServer raw(
      HostileServer::answer("HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  ScopedEnv env("ODX_API_URL", raw.baseURL());
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 503 Service Unavailable.");
}

TEST_F(SessionTest, StatusLineKeepsTheServersReason) {
  HostileServer raw(HostileServer::answer(
      "HTTP/1.1 418 Out of Coffee\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  ScopedEnv env("ODX_API_URL", raw.baseURL());
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 418 Out of Coffee.");
}

TEST_F(SessionTest, TooManyRequestsIsRetriedOnceWhenTheWaitIsShort) {
  const std::string slow = R"({"status":429,"code":"rate_limited","detail":"Slow down."})";
  struct Case {
    std::string name;
    std::optional<std::string> retryAfter;
    bool retried;
    std::vector<int64_t> waits;
  };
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
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/case/" + std::to_string(n++);
    Reply tooMany{429, slow};
    if (c.retryAfter) tooMany.headers.emplace_back("Retry-After", *c.retryAfter);
    testlib::Route& route = server_.on("POST", path).reply(tooMany);
    if (c.retried) route.reply(200, R"({"ok":true})");
    server_.clearRequests();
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
    ASSERT_EQ(sent.size(), c.retried ? 2u : 1u);
    for (const auto& request : sent) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, path);
      EXPECT_EQ(request.body, R"({"n":1})");
    }
  }
}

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

TEST_F(SessionTest, TooManyRequestsWithoutDetailNamesTheStatus) {
  server_.on("GET", "/account").reply(429, "").header("Retry-After", "120");
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "The API answered 429 Too Many Requests.");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(SessionTest, OnlyTooManyRequestsIsRetried) {
  server_.on("GET", "/account").reply(503, R"({"detail":"Down."})").header("Retry-After", "1");
  auto answer = open().Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Down.");
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(waitedSeconds().empty());
}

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
    EXPECT_EQ(request.headers.count("Idempotency-Key"), 1u);
    EXPECT_EQ(request.header("Idempotency-Key"), "idem-42");
    EXPECT_EQ(request.body, body.dump());
  }
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{2});
}

TEST_F(SessionTest, PathsGoOutAsEscaped) {
  struct Case {
    std::string segment;
    std::string wire;
  };
  const Case cases[] = {
      {"a/b c", "/domains/a%2Fb%20c"},
      {"..", "/domains/%2E%2E"},
      {"x?y#z", "/domains/x%3Fy%23z"},
  };
  Session session = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    server_.clearRequests();
    server_.on("GET", c.wire).reply(200, "{}");
    (void)session.Read("/domains/" + escapePathSegment(c.segment));
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.wire);
  }
}

TEST(EscapeTest, PathSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"example.com", "example.com"},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a/b;c,d?e f", "a%2Fb%3Bc%2Cd%3Fe%20f"},
      {"%", "%25"},
      {"\xc3\xa9", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a.", ".a."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapePathSegment(in), out) << in;
}

TEST(EscapeTest, Query) {
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"query", "a b&c=d"}, {"limit", "250"}, {"Cursor", "x/y~z"}}),
            "Cursor=x%2Fy~z&limit=250&query=a+b%26c%3Dd");
  EXPECT_EQ(encodeQuery({{"q", "\xc3\xa9+%"}}), "q=%C3%A9%2B%25");
}

// The items of a list numbered from first to last: {"id":first} and on.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> items;
  for (int i = first; i <= last; ++i) items.push_back(R"({"id":)" + std::to_string(i) + "}");
  return items;
}

TEST_F(SessionTest, ReadAllFollowsTheCursorOverOneConnection) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1"));
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(200, page(numbered(250, 499), "c/2"));
  server_.on("GET", "/domains", {{"cursor", "c/2"}}).reply(200, page(numbered(500, 599)));
  auto items = open().ReadAll("/domains", {{"query", "a b"}});
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 600u);
  for (int i = 0; i < 600; ++i) ASSERT_EQ((*items)[i], R"({"id":)" + std::to_string(i) + "}");

  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].rawQuery, "limit=250&query=a+b");
  EXPECT_EQ(sent[1].rawQuery, "cursor=c1&limit=250&query=a+b");
  EXPECT_EQ(sent[2].rawQuery, "cursor=c%2F2&limit=250&query=a+b");
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(SessionTest, ReadAllLetsTheCallerSetTheLimit) {
  server_.on("GET", "/domains/a.com/aliases").reply(200, page(numbered(1, 2)));
  auto items = open().ReadAll("/domains/a.com/aliases", {{"limit", "10"}});
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 2u);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].rawQuery, "limit=10");
}

TEST_F(SessionTest, ReadAllOfAnEmptyListMakesOneRequest) {
  const std::string pages[] = {
      R"({"data":[],"has_more":false})",
      R"({"data":null,"next_cursor":null,"has_more":null})",
      R"({})",
      "null",
  };
  for (const auto& body : pages) {
    SCOPED_TRACE(body);
    server_.clearRequests();
    server_.on("GET", "/domains").reply(200, body);
    auto items = open().ReadAll("/domains");
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(server_.requests().size(), 1u);
  }
}

TEST_F(SessionTest, ReadAllKeepsItemsAsTheServiceWroteThem) {
  server_.on("GET", "/domains")
      .reply(200,
             "{\"has_more\":false, \"data\": [ {\"z\":1.0,\"a\":\"\\u00e9\\/\"} ,\n"
             "{\"nested\": [1, 2e3, {}]}, null, \"text\" ]}");
  auto items = open().ReadAll("/domains");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(*items, (std::vector<std::string>{R"({"z":1.0,"a":"\u00e9\/"})",
                                              R"({"nested": [1, 2e3, {}]})", "null", R"("text")"}));
}

TEST_F(SessionTest, ReadAllRejectsPagesThatAreNotEnvelopes) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"", "failed to parse response: unexpected end of JSON input"},
      {"[1,2]", "failed to parse response: json: cannot unmarshal array into value of type Page"},
      {R"({"data":{}})",
       "failed to parse response: json: cannot unmarshal object into field Page.data of type "
       "array"},
      {R"({"data":[],"has_more":"yes"})",
       "failed to parse response: json: cannot unmarshal string into field Page.has_more of type "
       "boolean"},
      {R"({"data":[],"next_cursor":7,"has_more":true})",
       "failed to parse response: json: cannot unmarshal number into field Page.next_cursor of "
       "type string"},
      // Following these would ask for the same page for ever.
      {R"({"data":[1],"has_more":true})",
       "failed to parse response: has_more is true but next_cursor is empty"},
  };
  Session session = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.on("GET", "/domains").reply(200, c.body);
    auto items = session.ReadAll("/domains");
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().text(), c.error);
  }
}

TEST_F(SessionTest, ReadAllStopsWhenTheCursorRepeats) {
  server_.on("GET", "/domains")
      .reply(200, page(numbered(1, 1), "same"))
      .reply(200, page(numbered(1, 1), "same"));
  auto items = open().ReadAll("/domains");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(),
            R"(failed to parse response: next_cursor "same" repeats the cursor sent)");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(SessionTest, ReadAllStopsAfterEmptyPagesInARow) {
  struct Case {
    std::string name;
    // Every page says has_more, with a fresh cursor, up to the twentieth, which ends the list.
    std::vector<int> itemsPerPage;
    int requests;
    std::string error;
  };
  const Case cases[] = {
      {"three empty pages",
       {0, 0, 0, 0},
       3,
       "failed to parse response: has_more is true after 3 empty pages in a row"},
      {"an item between them starts the count again",
       {0, 0, 1, 0, 0, 1, 0, 0, 0},
       9,
       "failed to parse response: has_more is true after 3 empty pages in a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.on("GET", "/domains").handle([&c, served](const testlib::RecordedRequest&) {
      int n = served->fetch_add(1);
      int items = n < static_cast<int>(c.itemsPerPage.size()) ? c.itemsPerPage[n] : 0;
      return Reply{200, page(numbered(1, items), n < 19 ? "c" + std::to_string(n) : "")};
    });
    auto items = open().ReadAll("/domains");
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().text(), c.error);
    EXPECT_EQ(server_.requests().size(), static_cast<size_t>(c.requests));
  }
}

TEST_F(SessionTest, ReadAllEndsAtTheFirstError) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1"));
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(500, R"({"detail":"Lost the page."})");
  auto items = open().ReadAll("/domains");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "Lost the page.");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(SessionTest, ReadAllRetriesAPageAfterTooManyRequests) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 0), "c1"));
  server_.on("GET", "/domains", {{"cursor", "c1"}})
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "5")
      .reply(200, page(numbered(1, 1)));
  auto items = open().ReadAll("/domains");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 2u);
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{5});
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].rawQuery, sent[1].rawQuery);
}

TEST_F(SessionTest, SequentialRequestsShareAConnection) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  Session session = open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(session.Read("/account"));
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(SessionTest, AMovedSessionKeepsWorking) {
  server_.on("GET", "/account").reply(200, "{}").reply(200, "{}");
  Session first = open("moved-key");
  ASSERT_TRUE(first.Read("/account"));
  Session second = std::move(first);
  ASSERT_TRUE(second.Read("/account"));
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer moved-key");
}

// Sessions opened one after another on one engine, each with its own key, as the assistant
// server opens one per tool call: the connection is reused, the keys are not.
TEST_F(SessionTest, SessionsOnASharedEngineShareTheConnectionAndNotTheKey) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  auto engine = sharedEngine(clock_);
  for (const char* key : {"key-one", "key-two", "key-one"}) {
    Session session = Session::Open(key, {.engine = engine});
    ASSERT_TRUE(session.Read("/account"));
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
  ScopedEnv url("ODX_API_URL", server.baseURL());
  server.on("GET", "/echo").handle([&](const testlib::RecordedRequest& request) {
    return Reply{200, R"({"n":)" + request.queryValue("n") + "}", {}, delay};
  });
  Session session = Session::Open("key");

  std::vector<std::vector<std::string>> answers(threads);
  std::vector<std::string> failures(threads);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        auto answer = session.Read("/echo?n=" + std::to_string(t * perThread + i));
        if (!answer) {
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
  EXPECT_LT(elapsed, serial / 4);
  // Connections are reused, not opened per request, and no more are opened than the bound.
  EXPECT_LE(server.connectionCount(), maxConnectionsPerHost);
  EXPECT_TRUE(server.verify());
}

// What an asynchronous call delivered, and on which thread.
struct Delivered {
  Result<std::string> answer = fail("never delivered");
  std::thread::id thread;
};

// Starts callAsync and waits for its done, with a bound so that a lost done fails the test
// instead of hanging it.
Delivered awaitCall(const Session& session, std::string method, std::string path,
                    Headers headers = {}, std::optional<nlohmann::json> body = std::nullopt) {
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

TEST_F(SessionTest, AsyncCallsAnswerAsTheWaitingOnes) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<std::string> body{};  // success
    std::string error{};                // failure text
    int64_t status = 0;
    std::string code{};
  };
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
    const Problem* problem = got.answer.error().problem();
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->Status, c.status);
    EXPECT_EQ(problem->Code, c.code);
  }
}

TEST_F(SessionTest, AsyncCallsThatCannotBeSentFailAtOnce) {
  {
    ScopedEnv env("ODX_API_URL", "ftp://example.com/v1");
    Delivered got = awaitCall(open(), "GET", "/account");
    ASSERT_FALSE(got.answer);
    EXPECT_EQ(got.answer.error().text(),
              R"(failed to create request: unsupported protocol scheme "ftp")");
  }
  Session session = open();
  Delivered got = awaitCall(session, "GET", "/account", {{"X-Note", {"a\r\nInjected: 1"}}});
  ASSERT_FALSE(got.answer);
  EXPECT_EQ(got.answer.error().text(),
            R"(failed to create request: invalid value for header "X-Note")");
  Session moved = std::move(session);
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
  clock_ = std::make_shared<ManualClock>();
  Session session = open();
  nlohmann::json body{{"subject", "Hi"}};

  auto posted = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = posted->get_future();
  session.callAsync("POST", "/outbound", {{"Idempotency-Key", {"idem-7"}}}, body,
                    [posted](Result<std::string> result) { posted->set_value(std::move(result)); });
  ASSERT_TRUE(clock_->awaitWaits(1));
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{60});

  // A second short of the minute the retry still waits, and the session serves other requests.
  clock_->advance(seconds(59));
  Delivered other = awaitCall(session, "GET", "/account");
  ASSERT_TRUE(other.answer) << other.answer.error().text();
  EXPECT_EQ(answer.wait_for(seconds(0)), std::future_status::timeout);
  EXPECT_EQ(server_.requests("POST", "/outbound").size(), 1u);

  clock_->advance(seconds(1));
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
  server_.on("GET", "/slow").reply(Reply{200, "{}", {}, std::chrono::milliseconds(1500)});
  server_.on("GET", "/limited")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "60");
  std::mutex mutex;
  std::vector<std::string> errors;
  auto record = [&](Result<std::string> answer) {
    std::lock_guard lock(mutex);
    errors.push_back(answer ? "answered " + *answer : answer.error().text());
  };
  clock_ = std::make_shared<ManualClock>();
  auto start = std::chrono::steady_clock::now();
  {
    Session session = open();
    session.readAsync("/slow", record);
    session.readAsync("/limited", record);
    // The 429 has come back, and its retry waits for the clock.
    ASSERT_TRUE(clock_->awaitWaits(1));
  }
  auto took = std::chrono::steady_clock::now() - start;
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) EXPECT_THAT(error, StartsWith("request failed: "));
  // Neither the slow answer nor the minute of the retry's wait is waited for.
  EXPECT_LT(took, std::chrono::milliseconds(1400));
}

// Starts one GET on each session at once and waits for all, but not for ever: a call that
// would hang fails the test instead.
std::vector<Result<std::string>> readEachAtOnce(const std::vector<Session>& sessions,
                                                std::chrono::seconds bound) {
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
  auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<Result<std::string>> answers;
  for (auto& future : futures) {
    if (future.wait_until(deadline) != std::future_status::ready) {
      answers.push_back(fail("still waiting after " + std::to_string(bound.count()) + " s"));
    } else {
      answers.push_back(future.get());
    }
  }
  return answers;
}

TEST(SessionLimits, StalledServersAreGivenUpWhileSlowAnswersArriveWhole) {
  ScopedEnv connectTimeout("ODX_CONNECT_TIMEOUT", "1");
  ScopedEnv lowSpeedTime("ODX_LOW_SPEED_TIME", "1");
  testlib::UnacceptingListener full;
  HostileServer silent(HostileServer::silence());
  HostileServer headerDrip(HostileServer::drip("HTTP/1.1 200 OK\r\nX-Drip: ", seconds(2)));
  HostileServer bodyDrip(
      HostileServer::drip("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", seconds(2)));
  // Ten bytes a second for seven seconds: far longer than a stall takes to be noticed.
  HostileServer slow(HostileServer::drip("HTTP/1.1 200 OK\r\nContent-Length: 70\r\n\r\n",
                                         std::chrono::milliseconds(100)));
  struct Case {
    std::string name;
    std::string url;
    std::string want;  // the error, or the body
  };
  const std::string stalled = "the server sent less than 1 byte per second for 1 second";
  std::vector<Case> cases = {
      {"accepts and never answers", silent.baseURL(), "request failed: " + stalled},
      {"drips a header byte every 2 s", headerDrip.baseURL(), "request failed: " + stalled},
      {"drips the body", bodyDrip.baseURL(), "failed to read response: " + stalled},
      {"slow but steady", slow.baseURL(), std::string(70, 'x')},
  };
  if (full.ready()) {
    cases.push_back({"never accepts", full.baseURL(),
                     "request failed: couldn't connect to 127.0.0.1:" +
                         std::to_string(full.port()) + " within 1 second"});
  } else {
    ADD_FAILURE() << "the listener's queue could not be filled; the connect timeout is untested";
  }
  std::vector<Session> sessions;
  for (const Case& c : cases) {
    ScopedEnv url("ODX_API_URL", c.url);
    sessions.push_back(Session::Open("key"));
  }
  auto answers = readEachAtOnce(sessions, seconds(30));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(answers[i] ? *answers[i] : answers[i].error().text(), cases[i].want);
  }
}

TEST_F(SessionTest, LimitsThatAreNotWholeSecondsAreRefused) {
  server_.on("GET", "/account").reply(200, "{}").repeat();
  struct Case {
    const char* name;
    std::string value;
    std::string error;  // empty: the request goes out
  };
  const Case cases[] = {
      {"ODX_CONNECT_TIMEOUT", "0",
       R"(failed to create request: ODX_CONNECT_TIMEOUT is "0", not a whole number of seconds )"
       R"(from 1 to 86400)"},
      {"ODX_CONNECT_TIMEOUT", "86401",
       R"(failed to create request: ODX_CONNECT_TIMEOUT is "86401", not a whole number of )"
       R"(seconds from 1 to 86400)"},
      {"ODX_LOW_SPEED_TIME", "1.5",
       R"(failed to create request: ODX_LOW_SPEED_TIME is "1.5", not a whole number of seconds )"
       R"(from 0 to 86400)"},
      {"ODX_LOW_SPEED_TIME", "0", ""},
      {"ODX_CONNECT_TIMEOUT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    server_.clearRequests();
    std::optional<Session> session;
    {
      ScopedEnv setting(c.name, c.value);
      session.emplace(open());
    }
    auto answer = session->Read("/account");
    EXPECT_EQ(answer ? "" : answer.error().text(), c.error);
    EXPECT_EQ(server_.requests().size(), c.error.empty() ? 1u : 0u);
  }
}

TEST(SessionLimits, AnswersBeyondTheCeilingFail) {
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
    ScopedEnv url("ODX_API_URL", server.baseURL());
    std::vector<Session> sessions;
    sessions.push_back(Session::Open("key"));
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
  const Case cases[] = {
      {"a redirect to an empty Location", emptyLocation.baseURL(), "key",
       "request failed: the server answered 302 Found with an empty Location"},
      {"a key of 64 KiB", listener.baseURL(), std::string(64 << 10, 'k'), "{}"},
      {"a key of a megabyte", listener.baseURL(), std::string(1 << 20, 'k'),
       R"(failed to create request: the value for header "Authorization" is longer than 256 KiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv url("ODX_API_URL", c.url);
    std::vector<Session> sessions;
    sessions.push_back(Session::Open(c.key));
    auto answer = readEachAtOnce(sessions, seconds(10))[0];
    EXPECT_EQ(answer ? *answer : answer.error().text(), c.want);
  }
  auto heads = listener.requestHeads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_THAT(heads[0], HasSubstr("Authorization: Bearer " + std::string(64 << 10, 'k') + "\r\n"));
}

// Run under ThreadSanitizer with --gtest_filter='Concurrency*'.
TEST(ConcurrencySessionAsync, ManyChainedCallsShareOneSession) {
  constexpr int calls = 150;
  constexpr auto delay = std::chrono::milliseconds(300);
  FakeAPIServer server;
  ScopedEnv url("ODX_API_URL", server.baseURL());
  for (std::string step : {"first", "second"}) {
    server.on("GET", "/" + step).handle([step, delay](const testlib::RecordedRequest& request) {
      return Reply{200, step + ":" + request.queryValue("n"), {}, delay};
    });
  }
  Session session = Session::Open("key");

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
      session.readAsync("/second?n=" + n, [&, i](Result<std::string> answer) {
        second[i] = answer ? *answer : answer.error().text();
        std::lock_guard lock(mutex);
        if (--left == 0) allDone.notify_all();
      });
    });
  }
  {
    std::unique_lock lock(mutex);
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

// An HTTPS server offering HTTP/2, with its certificate as the one the client trusts.
class DelayServerTest : public ::testing::Test {
 protected:
  void start(testlib::DelayServer::Handler handler, testlib::DelayServerOptions options) {
    server_ = std::make_unique<testlib::DelayServer>(std::move(handler), options);
    ASSERT_NE(server_->port(), 0);
    std::ofstream(certificate_) << server_->certificatePem();
    url_.emplace("ODX_API_URL", "https://127.0.0.1:" + std::to_string(server_->port()));
  }
  ~DelayServerTest() override { std::filesystem::remove(certificate_); }

  std::string certificate_ =
      testing::TempDir() + "delay-server-" + std::to_string(getpid()) + ".pem";
  ScopedEnv trust_{"SSL_CERT_FILE", certificate_};
  std::unique_ptr<testlib::DelayServer> server_;
  std::optional<ScopedEnv> url_;
};

// Waits for every call, but not forever: a transfer that stalls fails the test instead of
// hanging it. What the calls write outlives the wait, for answers that come too late.
std::vector<Result<std::string>> readAllAtOnce(const Session& session,
                                               const std::vector<std::string>& paths) {
  struct Calls {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<Result<std::string>>> answers;
    size_t left;
  };
  auto calls = std::make_shared<Calls>();
  calls->answers.resize(paths.size());
  calls->left = paths.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    session.readAsync(paths[i], [calls, i](Result<std::string> answer) {
      std::lock_guard lock(calls->mutex);
      calls->answers[i] = std::move(answer);
      if (--calls->left == 0) calls->done.notify_all();
    });
  }
  std::unique_lock lock(calls->mutex);
  bool finished =
      calls->done.wait_for(lock, std::chrono::seconds(20), [&] { return calls->left == 0; });
  EXPECT_TRUE(finished) << calls->left << " of " << paths.size() << " requests never ended";
  std::vector<Result<std::string>> results;
  for (auto& answer : calls->answers) {
    results.push_back(answer ? *answer : fail("no answer"));
  }
  return results;
}

TEST_F(DelayServerTest, ConcurrentRequestsShareConnections) {
  struct Case {
    std::string name;
    bool http2;
    uint32_t maxStreams;
    long fewestConnections;
    long mostConnections;
  };
  for (const Case& c : {Case{"HTTP/2: one connection", true, 100000, 1, 1},
                        Case{"HTTP/2, 64 streams a connection", true, 64, 2, maxConnectionsPerHost},
                        Case{"HTTP/1.1 only: the connections are bounded, the rest queue", false,
                             100000, 2, maxConnectionsPerHost}}) {
    SCOPED_TRACE(c.name);
    constexpr int calls = 300;
    constexpr auto delay = std::chrono::milliseconds(100);
    start(
        [](std::string_view, std::string_view target) {
          return testlib::DelayReply{200, std::string(target)};
        },
        {delay, c.http2, c.maxStreams, 16});
    Session session = Session::Open("key");
    ASSERT_TRUE(session.Read("/first"));  // the connection, and what it speaks, is settled

    std::vector<std::string> paths;
    for (int i = 0; i < calls; ++i) paths.push_back("/count/" + std::to_string(i));
    auto began = std::chrono::steady_clock::now();
    auto answers = readAllAtOnce(session, paths);
    auto elapsed = std::chrono::steady_clock::now() - began;

    for (int i = 0; i < calls; ++i) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_EQ(*answers[i], paths[i]);
    }
    EXPECT_GE(server_->connectionsAccepted(), c.fewestConnections);
    EXPECT_LE(server_->connectionsAccepted(), c.mostConnections);
    // One after another they would take 30 s, even without the TLS handshakes.
    EXPECT_LT(elapsed, delay * 100);
  }
}

// The engine runs maxTransfersInFlight transfers at once and holds the others back.
using ConcurrencyDelayServerTest = DelayServerTest;

TEST_F(ConcurrencyDelayServerTest, RequestsBeyondThoseInFlightWaitTheirTurn) {
  start(
      [](std::string_view, std::string_view target) {
        return testlib::DelayReply{200, std::string(target)};
      },
      {std::chrono::milliseconds(200), true, 100000, 16});
  std::vector<std::string> paths;
  for (size_t i = 0; i < maxTransfersInFlight + 300; ++i) {
    paths.push_back("/count/" + std::to_string(i));
  }
  {
    Session session = Session::Open("key");
    auto answers = readAllAtOnce(session, paths);
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_EQ(*answers[i], paths[i]);
    }
  }

  // Closing the session ends the held requests as well as those in flight, each once.
  start(
      [](std::string_view, std::string_view target) {
        return testlib::DelayReply{200, std::string(target)};
      },
      {std::chrono::seconds(30), true, 100000, 16});
  std::mutex mutex;
  std::vector<std::string> errors;
  {
    Session session = Session::Open("key");
    for (const auto& path : paths) {
      session.readAsync(path, [&](Result<std::string> answer) {
        std::lock_guard lock(mutex);
        errors.push_back(answer ? "answered " + *answer : answer.error().text());
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), paths.size());
  for (const auto& error : errors) EXPECT_THAT(error, StartsWith("request failed: "));
}

TEST_F(DelayServerTest, ACertificateNobodyVouchesForIsRefused) {
  start(
      [](std::string_view, std::string_view) {
        return testlib::DelayReply{200, "{}"};
      },
      {std::chrono::milliseconds(0), true, 100000, 16});
  ScopedEnv systemTrust("SSL_CERT_FILE", std::nullopt);
  Session session = Session::Open("key");
  auto answer = session.Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), StartsWith("request failed: "));
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  EXPECT_EQ(server_->requestsServed(), 0);
}

TEST_F(DelayServerTest, TrustIsFixedWhenTheSessionOpens) {
  start(
      [](std::string_view, std::string_view) {
        return testlib::DelayReply{200, "{}"};
      },
      {std::chrono::milliseconds(0), true, 100000, 16});
  Session trusting = Session::Open("key");
  std::optional<Session> doubting;
  {
    ScopedEnv systemTrust("SSL_CERT_FILE", std::nullopt);
    doubting.emplace(Session::Open("key"));
    auto answer = trusting.Read("/account");
    EXPECT_TRUE(answer) << answer.error().text();
  }
  auto answer = doubting->Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  EXPECT_EQ(server_->requestsServed(), 1);
}

// A connection that one session verified is not lent to a session on the same engine that
// trusts other certificates.
TEST_F(DelayServerTest, ASharedEngineKeepsEachSessionsTrust) {
  start(
      [](std::string_view, std::string_view) {
        return testlib::DelayReply{200, "{}"};
      },
      {std::chrono::milliseconds(0), true, 100000, 16});
  auto engine = sharedEngine();
  Session trusting = Session::Open("key", {.engine = engine});
  ASSERT_TRUE(trusting.Read("/account"));
  ScopedEnv systemTrust("SSL_CERT_FILE", std::nullopt);
  Session doubting = Session::Open("key", {.engine = engine});
  auto answer = doubting.Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  EXPECT_EQ(server_->requestsServed(), 1);
}

// Answers larger than what a transfer reads at once, alone and side by side, first on the
// connection and later: none may stop halfway.
TEST_F(DelayServerTest, LargeAnswersOverHTTP2ArriveWhole) {
  const std::vector<size_t> sizes = {1, 16383, 16385, 40000, 65536, 300000, 2000000};
  start(
      [](std::string_view, std::string_view target) {
        size_t size = std::stoul(std::string(target.substr(target.rfind('/') + 1)));
        std::string body(size, 'x');
        for (size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + i % 26);
        return testlib::DelayReply{200, body};
      },
      {std::chrono::milliseconds(0), true, 100000, 16});
  auto expected = [](size_t size) {
    std::string body(size, 'x');
    for (size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + i % 26);
    return body;
  };
  Session session = Session::Open("key");
  std::vector<std::string> paths;
  for (size_t size : sizes) paths.push_back("/body/" + std::to_string(size));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "one after another" : "side by side");
    std::vector<Result<std::string>> answers;
    if (round == 0) {
      for (const auto& path : paths) answers.push_back(readAllAtOnce(session, {path})[0]);
    } else {
      answers = readAllAtOnce(session, paths);
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(sizes[i]);
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_TRUE(*answers[i] == expected(sizes[i])) << "got " << answers[i]->size() << " bytes";
    }
  }
  EXPECT_EQ(server_->connectionsAccepted(), 1);
}

}  // namespace
}  // namespace odx::httpapi
