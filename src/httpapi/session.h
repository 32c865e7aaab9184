// The authenticated session with the service's HTTPS JSON API.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "httpapi/clock.h"
#include "support/environment.h"
#include "support/error.h"

namespace odx::httpapi {

// ODX_API_URL of the environment without one trailing "/" when set and not empty, else the
// service's address.
std::string BaseURL(const Environment& environment);

// The largest answer body a request reads; a larger one fails.
inline constexpr size_t maxAnswerBytes = 32 << 20;

// The most that the pages of one list (ReadAll) may hold together, counted as the bytes of
// their answers: a server that hands out full pages with fresh cursors for ever is stopped
// here. A real account's longest list is a few megabytes.
inline constexpr size_t maxListBytes = 64 << 20;

using Query = std::map<std::string, std::string>;
using Headers = std::map<std::string, std::vector<std::string>>;
// Told the items of one page of a list (see Session::ReadAll); a failure stops the telling.
using PageItems = std::function<Result<>(std::span<const std::string> items)>;

class Engine;
class RequestWatch;

struct SessionOptions {
  // The time the wait before the one retry of a 429 answer is measured by; the steady clock
  // when none is given. Tests give one they move by hand, so that they don't wait.
  std::shared_ptr<Clock> clock = nullptr;
  // The transfer engine to send through, made by newEngine; the session gets a new one of its
  // own when none is given. The sessions on one engine share its connections and TLS sessions, and
  // nothing else: each request carries its own session's key, and a connection is reused only
  // by a session that trusts the same certificates. With an engine, clock is the engine's.
  std::shared_ptr<Engine> engine = nullptr;
  // Told of every attempt of the session's requests (see request_watch.h); none when null.
  std::shared_ptr<RequestWatch> watch = nullptr;
};

// A new engine, for the sessions given it (SessionOptions::engine) to share, so that their
// requests reuse one connection: a process that keeps one and hands it to each session has one
// connection cache. Its thread starts with the first request; it ends the transfers still
// running when the last session and the caller have let go of it.
std::shared_ptr<Engine> newEngine(std::shared_ptr<Clock> clock = nullptr);

// An API key and the client that sends every request. Everything a request goes by is fixed
// when the session is opened, the settings read from the variables it is opened with: the key, the
// base URL (BaseURL), the trusted certificates (SSL_CERT_FILE and SSL_CERT_DIR, when set and not
// empty, in place of the system's file and folder; see trust.h) and two limits in whole
// seconds: how long a connection attempt may take (ODX_CONNECT_TIMEOUT, 30 by default) and how
// long an answer may arrive at less than one byte a second before the request fails
// (ODX_LOW_SPEED_TIME, 60 by default; 0 for no limit). There is no limit on a request as a
// whole. Requests never read the environment. Safe to use from many threads at once;
// sequential requests reuse connections.
class Session {
 public:
  // Fails with the reason when a setting cannot be used: a limit that is not a whole number
  // of seconds in its range, or an SSL_CERT_FILE that is no regular file within its cap.
  static Result<Session> Open(std::string apiKey, const Environment& settings,
                              SessionOptions options = {});
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::string& APIKey() const;

  // The waiting calls below are callAsync and a wait for its done: never call them from a done.

  // GET path.
  Result<std::string> Read(std::string_view path) const;
  // method path without a body.
  Result<std::string> Write(std::string_view method, std::string_view path) const;
  // method path with a JSON body.
  Result<std::string> Write(std::string_view method, std::string_view path,
                            const nlohmann::json& body) const;
  // As Write, with the header Idempotency-Key, sent again unchanged on the retry. The body is
  // let go once it is encoded: move a large one in.
  Result<std::string> WriteOnce(std::string_view method, std::string_view path,
                                std::string_view idempotencyKey, nlohmann::json body) const;
  // Every item of a paged list, as raw JSON texts, 250 a page, following the cursor, as long as
  // the pages' answers come to at most maxListBytes in all. Each page is asked for as soon as
  // the one before has arrived. onPage, when given, gets each page's items in turn, on the
  // calling thread, while the next page is on its way: work done there overlaps the wait. When
  // a later page fails, ReadAll returns the error; the items onPage has had are not taken back.
  // When onPage fails, it is told of no later page, and ReadAll returns its error once the
  // list has been read to its end, unless reading a later page fails.
  // Defined with the paging, in paging.cpp.
  Result<std::vector<std::string>> ReadAll(std::string_view path, const Query& query = {},
                                           const PageItems& onPage = {}) const;

  // One request with the 429 rule and the error mapping; all requests go through it.
  Result<std::string> call(std::string_view method, std::string_view path, const Headers& headers,
                           const std::optional<nlohmann::json>& body) const;

  // call without waiting: returns at once, and done gets what call would have returned. done
  // runs on the session's transfer thread, or on the calling thread when the request cannot
  // be sent at all (a bad URL, say); it must be quick and must not wait for another request,
  // but it may start new ones. The wait before a retry holds no thread: the retry waits on the
  // transfer thread's timers, by the session's clock. A session with an engine of its own that
  // is destroyed first ends its unfinished requests, each done told "request failed: ..."; on
  // a shared engine they run on. The session must outlive the calls of done; do not destroy it
  // from inside one.
  void callAsync(std::string method, std::string path, Headers headers,
                 std::optional<nlohmann::json> body,
                 std::function<void(Result<std::string>)> done) const;
  // GET path, as callAsync.
  void readAsync(std::string path, std::function<void(Result<std::string>)> done) const;

  // What the session was opened with, which each of its transfers is built from; defined in
  // transfer.h.
  struct Settings;

 private:
  Session(std::shared_ptr<const Settings> settings, std::shared_ptr<Engine> engine);
  // call with a body that is encoded already.
  Result<std::string> callEncoded(std::string_view method, std::string_view path,
                                  const Headers& headers, std::string payload) const;
  // Sends a request whose body is encoded already, as callAsync.
  void send(std::string method, std::string path, Headers headers, std::string payload,
            std::function<void(Result<std::string>)> done) const;

  std::shared_ptr<const Settings> settings_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace odx::httpapi
