// What a session tells about its requests as they go, to whoever watches them: a trace of every
// request, a line on a terminal while the service is slow to answer. A watch sees what a request
// asks for (its method, path and query) and how each attempt ended, never its key or a body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace odx::httpapi {

// One request, the same for each of its attempts.
struct WatchedRequest {
  uint64_t id = 0;  // one of its own among the session's requests
  std::string_view method;
  std::string_view path;  // after the base URL, with the query
};

// How one attempt of a request ended.
struct AttemptOutcome {
  long status = 0;              // 0 when no answer came
  std::string_view statusLine;  // "404 Not Found", when an answer came
  std::string_view protocol;    // "HTTP/2", "HTTP/1.1", when an answer came
  size_t bytes = 0;             // of the answer's body
  std::string_view failure;     // why no answer came, when none did
  // Real time from the attempt's start (its wait for a turn among the transfers included) to
  // its end.
  std::chrono::steady_clock::duration took{};
  // When another attempt follows: after how long (zero for at once), and why.
  std::optional<std::chrono::seconds> retryIn;
  std::string_view retryReason;
};

// Told of every attempt of a session's requests, on the transfer thread (or on the calling
// thread, for a request that cannot be sent); the attempts of several requests at once may be
// told from different threads. Each call must be quick and must not wait for a request.
class RequestWatch {
 public:
  virtual ~RequestWatch() = default;
  // An attempt starts: the request's first, or the one after a retry's wait.
  virtual void started(const WatchedRequest& request) = 0;
  virtual void ended(const WatchedRequest& request, const AttemptOutcome& outcome) = 0;
};

// The trace's line for one attempt, such as
//   GET /domains?limit=250: 200 OK, HTTP/2, 21 ms, 1840 bytes
//   GET /account: 429 Too Many Requests, HTTP/1.1, 4 ms, 52 bytes; again in 3 s: the service
//   asked to wait
std::string traceLine(const WatchedRequest& request, const AttemptOutcome& outcome);

}  // namespace odx::httpapi
