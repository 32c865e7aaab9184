// What a session tells its watch of each attempt, and how the trace writes it.
#include "httpapi/request_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "httpapi/session.h"
#include "httpapi/session_fixtures.h"

namespace odx::httpapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each case fixes one ending of the line. An answer gives status text, protocol, time and size; an
// attempt without one gives the error instead. A wait that is set adds what follows after a
// semicolon, with its reason.
TEST(TraceLine, SaysWhatWasAskedHowItEndedAndWhatFollows) {
  const WatchedRequest request{1, "GET", "/domains?limit=250"};
  struct Case {
    std::string name;
    AttemptOutcome outcome;
    std::string line;
  };
  // Times under test show both units: 21 stays "21 ms", while 12345 ms becomes "12.3 s". A wait of
  // zero seconds still means a retry and reads "again at once"; only an absent wait leaves that
  // part out.
  const Case cases[] = {
      {"an answer",
       {200, "200 OK", "HTTP/2", 1840, "", milliseconds(21), std::nullopt, ""},
       "GET /domains?limit=250: 200 OK, HTTP/2, 21 ms, 1840 bytes"},
      {"a 429 answer that is retried after its wait",
       {429, "429 Too Many Requests", "HTTP/1.1", 52, "", milliseconds(4), seconds(3),
        "the service asked to wait"},
       "GET /domains?limit=250: 429 Too Many Requests, HTTP/1.1, 4 ms, 52 bytes; again in 3 s: "
       "the service asked to wait"},
      {"no answer, retried at once, after long",
       {0, "", "", 0, "request failed: Stream error", milliseconds(12345), seconds(0),
        "the HTTP/2 connection failed before the answer began"},
       "GET /domains?limit=250: no answer after 12.3 s: request failed: Stream error; again at "
       "once: the HTTP/2 connection failed before the answer began"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(traceLine(request, c.outcome), c.line);
  }
}

// Keeps what it is told, as text, in order.
class RecordingWatch : public RequestWatch {
 public:
  // Method and path are copied into an owned string, so the record does not depend on how long the
  // request lives.
  void started(const WatchedRequest& request) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(request.id);
    events_.push_back(std::string("started ") + std::string(request.method) + " " +
                      std::string(request.path));
  }
  void ended(const WatchedRequest& request, const AttemptOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(request.id);
    // The wait is tested for presence, not for its value: zero seconds would be recorded as "again
    // in 0", not as "done".
    events_.push_back(
        "ended " + std::to_string(outcome.status) + " " + std::string(outcome.protocol) + " " +
        std::to_string(outcome.bytes) + " " +
        (outcome.retryIn ? "again in " + std::to_string(outcome.retryIn->count()) : "done"));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<uint64_t> ids() const {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<uint64_t> ids_;
};

TEST_F(SessionTest, TheWatchIsToldOfEveryAttempt) {
  server_.on("GET", "/limited")
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "3")
      .reply(200, R"({"ok":true})");
  auto watch = std::make_shared<RecordingWatch>();
  // The session gets the jumping clock, so the three seconds of Retry-After are recorded but not
  // really waited.
  Session session = mustOpen("key-123", settings(), {.clock = clock_, .watch = watch});
  ASSERT_TRUE(session.Read("/limited?n=1"));
  // A request that cannot be sent is no attempt.
  EXPECT_FALSE(session.call("GET", "/x", {{"Bad Name", {"x"}}}, std::nullopt));
  // The sizes are those of the bodies: 23 bytes for the 429's detail, 11 for {"ok":true}. The
  // exact comparison also shows that the refused header left no event behind.
  EXPECT_EQ(watch->events(), (std::vector<std::string>{
                                 "started GET /limited?n=1",
                                 "ended 429 HTTP/1.1 23 again in 3",
                                 "started GET /limited?n=1",
                                 "ended 200 HTTP/1.1 11 done",
                             }));
  // Two attempts, each with a start and an end, make four entries under one id.
  auto ids = watch->ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), 4) << "one request, the same id";
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{3});
}

}  // namespace
}  // namespace odx::httpapi
