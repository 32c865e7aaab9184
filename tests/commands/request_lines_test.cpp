// What a command shows of its requests on standard error: the trace that ODX_DEBUG=api asks
// for, and on a terminal the line that says what is waited for.
#include "commands/request_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <streambuf>
#include <string>
#include <thread>

#include "commands/account/account_answer.h"
#include "commands/common.h"
#include "commands/run_command.h"
#include "httpapi/session.h"
#include "testlib/manual_clock.h"
#include "testlib/pseudo_terminal.h"

namespace odx::testing {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

using RequestTrace = APICommandTest;

TEST_F(RequestTrace, ODXDebugAPIPrintsALinePerAttemptAndNeverTheKey) {
  struct Case {
    std::string value;
    bool traced;
  };
  const Case cases[] = {{"api", true}, {"http, api", true}, {"all,api", true},
                        {"", false},   {"apis", false},     {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    server.on("GET", "/account")
        .reply(429, R"({"detail":"Slow down."})")
        .header("Retry-After", "0")
        .reply(200, accountAnswer);
    environment.set("ODX_DEBUG", c.value);
    CommandResult r = runCommand({"plan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Plan "));
    if (!c.traced) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("api: GET /account: 429 Too Many Requests, HTTP/1\\.1, [0-9]+ ms, 23 "
                          "bytes; again at once: the service asked to wait\n"
                          "api: GET /account: 200 OK, HTTP/1\\.1, [0-9]+ ms, [0-9]+ bytes\n")))
        << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr(testKey)));
  }
}

// What a command writes on standard error, which the test reads while the command runs.
class SharedText : public std::streambuf {
 public:
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits until the text ends with ending, for at most ten seconds; false if it never does.
  bool awaitEnding(std::string_view ending) const {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, seconds(10), [&] { return text_.ends_with(ending); });
  }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      xsputn(reinterpret_cast<const char*>(&c), 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(data, static_cast<size_t>(n));
    grown_.notify_all();
    return n;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::string text_;
};

// A command run aside on a terminal whose clock moves by hand, while the test plays the
// service's part and the passing of time.
class ConcurrencySlowService : public APICommandTest {
 protected:
  // The world of a command whose standard error is errTerminal (or no terminal, for -1) and
  // the test's text, and whose clock is the test's.
  commands::World slowWorld(int errTerminal) {
    commands::World made = world(streams_);
    return commands::World{commands::IO{streams_.in, streams_.out, err_, -1, errTerminal},
                           made.environment, made.configFolder, clock_, made.cacheFolder};
  }
  std::future<int> runAside(std::vector<std::string> args, int errTerminal) {
    return std::async(std::launch::async, [this, args, errTerminal] {
      commands::World slow = slowWorld(errTerminal);
      return commands::Run(args, slow);
    });
  }
  // GET /account is answered once answered is ready; arrived is set when it has come.
  void answerAccountWhen(std::promise<void>& arrived, std::shared_future<void> answered) {
    server.on("GET", "/account").handle([&arrived, answered](const testlib::RecordedRequest&) {
      arrived.set_value();
      answered.wait();
      return testlib::Reply{200, accountAnswer};
    });
  }
  // The command's exit status once it has ended, within ten seconds; after that the test
  // fails, and the clock leaps an hour to free any wait.
  int ended(std::future<int>& ran) {
    if (ran.wait_for(seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the command did not end; it wrote: " << errText_.text();
      clock_->advance(std::chrono::hours(1));
    }
    return ran.get();
  }
  // Moves the clock on by a second once the line shows text.
  void tickAfter(std::string_view text) {
    ASSERT_TRUE(errText_.awaitEnding(text)) << errText_.text();
    clock_->advance(seconds(1));
  }

  Streams streams_;
  SharedText errText_;
  std::ostream err_{&errText_};
  std::shared_ptr<testlib::ManualClock> clock_ = std::make_shared<testlib::ManualClock>();
};

TEST_F(ConcurrencySlowService, OnATerminalALineSaysWhatIsWaitedForAndIsGoneBeforeTheOutput) {
  testlib::PseudoTerminal pty;
  std::promise<void> arrived, answer;
  answerAccountWhen(arrived, answer.get_future().share());
  auto ran = runAside({"plan"}, pty.terminal());
  arrived.get_future().wait();
  // A second passes in silence, then the line counts the seconds waited.
  clock_->advance(seconds(1));
  tickAfter("Waiting 1s for the service to answer GET /account");
  tickAfter("Waiting 2s for the service to answer GET /account");
  ASSERT_TRUE(errText_.awaitEnding("Waiting 3s for the service to answer GET /account"));
  answer.set_value();

  EXPECT_EQ(ended(ran), 0) << errText_.text();
  EXPECT_EQ(errText_.text(),
            "\r\x1b[KWaiting 1s for the service to answer GET /account"
            "\r\x1b[KWaiting 2s for the service to answer GET /account"
            "\r\x1b[KWaiting 3s for the service to answer GET /account"
            "\r\x1b[K");
  EXPECT_THAT(streams_.out.str(), ::testing::StartsWith("Plan "));
}

TEST_F(ConcurrencySlowService, OnATerminalARetriedTooManyRequestsCountsDownItsWait) {
  testlib::PseudoTerminal pty;
  server.on("GET", "/account")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "3")
      .reply(200, accountAnswer);
  auto ran = runAside({"plan"}, pty.terminal());
  tickAfter("The service asked to wait: asking again in 3s");
  tickAfter("The service asked to wait: asking again in 2s");
  tickAfter("The service asked to wait: asking again in 1s");

  EXPECT_EQ(ended(ran), 0) << errText_.text();
  EXPECT_EQ(errText_.text(),
            "\r\x1b[KThe service asked to wait: asking again in 3s"
            "\r\x1b[KThe service asked to wait: asking again in 2s"
            "\r\x1b[KThe service asked to wait: asking again in 1s"
            "\r\x1b[K");
  EXPECT_THAT(streams_.out.str(), ::testing::StartsWith("Plan "));
}

// A session may go while a request of its runs on in the engine it shares (dns --wait gives up
// a check at its deadline): what the command writes next must find the line gone.
TEST_F(ConcurrencySlowService, TheLineGoesWithItsSessionThoughARequestRunsOn) {
  testlib::PseudoTerminal pty;
  std::promise<void> arrived, answer;
  answerAccountWhen(arrived, answer.get_future().share());
  commands::World slow = slowWorld(pty.terminal());
  slow.engine = httpapi::newEngine(clock_);
  std::promise<void> done;
  {
    auto session = commands::openSession(slow);
    ASSERT_TRUE(session) << session.error().text();
    session->readAsync("/account", [&done](Result<std::string>) { done.set_value(); });
    arrived.get_future().wait();
    clock_->advance(seconds(1));
    ASSERT_TRUE(errText_.awaitEnding("Waiting 1s for the service to answer GET /account"))
        << errText_.text();
  }
  EXPECT_EQ(errText_.text(), "\r\x1b[KWaiting 1s for the service to answer GET /account\r\x1b[K");
  answer.set_value();
  done.get_future().wait();
}

// Without a terminal nobody would see the line; the assistant server's standard error is its
// log, terminal or not.
TEST_F(ConcurrencySlowService, NothingWithoutATerminalNorInTheAssistantServer) {
  testlib::PseudoTerminal pty;
  server.on("GET", "/domains")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "3")
      .reply(200, page({}))
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "3")
      .reply(200, page({}));
  streams_.in.str(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"overview"}})"
      "\n");
  for (const auto& [args, errTerminal] :
       {std::pair{std::vector<std::string>{"overview"}, -1},
        std::pair{std::vector<std::string>{"mcp"}, pty.terminal()}}) {
    SCOPED_TRACE(args[0]);
    const size_t waitsBefore = clock_->waits().size();
    auto ran = runAside(args, errTerminal);
    ASSERT_TRUE(clock_->awaitWaits(waitsBefore + 1));
    clock_->advance(seconds(3));
    EXPECT_EQ(ended(ran), 0) << errText_.text();
    EXPECT_EQ(errText_.text(), "");
    // Only the retry waited: no line asked to be woken.
    EXPECT_EQ(clock_->waits().size(), waitsBefore + 1);
    EXPECT_EQ(clock_->waits().back(), seconds(3));
  }
}

}  // namespace
}  // namespace odx::testing
