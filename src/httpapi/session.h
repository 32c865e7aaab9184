// The authenticated session with the service's HTTPS JSON API.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace odx::httpapi {

// ODX_API_URL without one trailing "/" when set and not empty, else the service's address.
// Read again for every request.
std::string BaseURL();

// One URL path segment: ASCII letters, digits and - _ . ~ $ & + : = @ stay, every other byte
// becomes %XX in upper-case hexadecimal. A segment that is only "." or ".." has its dots
// escaped too, so that it cannot stand for the current or the parent folder.
std::string escapePathSegment(std::string_view segment);

// A query string: pairs sorted by name, names and values escaped for a query (letters, digits
// and -_.~ stay, a blank becomes +, other bytes %XX), joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& query);

using Query = std::map<std::string, std::string>;
using Headers = std::map<std::string, std::vector<std::string>>;

struct SessionOptions {
  // Waits before the one retry of a 429 answer; tests replace it so they don't sleep.
  std::function<void(int64_t seconds)> sleep;
};

class Engine;
struct Answer;

// An API key and the client that sends every request. Safe to use from many threads at once;
// sequential requests reuse connections.
class Session {
 public:
  static Session Open(std::string apiKey, SessionOptions options = {});
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const std::string& APIKey() const { return apiKey_; }

  // GET path.
  Result<std::string> Read(std::string_view path) const;
  // method path with an optional JSON body.
  Result<std::string> Write(std::string_view method, std::string_view path,
                            const std::optional<nlohmann::json>& body = std::nullopt) const;
  // As Write, with the header Idempotency-Key, sent again unchanged on the retry.
  Result<std::string> WriteOnce(std::string_view method, std::string_view path,
                                std::string_view idempotencyKey, const nlohmann::json& body) const;
  // Every item of a paged list, as raw JSON texts, 250 a page, following the cursor.
  Result<std::vector<std::string>> ReadAll(std::string_view path, const Query& query = {}) const;

  // One request with the 429 rule and the error mapping; all requests go through it.
  Result<std::string> call(std::string_view method, std::string_view path, const Headers& headers,
                           const std::optional<nlohmann::json>& body) const;

  // call without waiting: returns at once, and done gets what call would have returned. done
  // runs on the session's transfer thread, or on the calling thread when the request cannot
  // be sent at all (a bad URL, say); it must be quick and must not wait for another request,
  // but it may start new ones. The wait before a retry holds no thread. A session that is
  // destroyed first ends its unfinished requests, each done told "request failed: ...".
  // The session must outlive the calls of done; do not destroy it from inside one.
  void callAsync(std::string method, std::string path, Headers headers,
                 std::optional<nlohmann::json> body,
                 std::function<void(Result<std::string>)> done) const;
  // GET path, as callAsync.
  void readAsync(std::string path, std::function<void(Result<std::string>)> done) const;

 private:
  Session(std::string apiKey, SessionOptions options);
  // One HTTP exchange: the answer whatever its status, or a failure to build, send or read it.
  Result<Answer> roundTrip(std::string_view method, std::string_view path, const Headers& headers,
                           const std::string& body) const;
  std::string apiKey_;
  SessionOptions options_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace odx::httpapi
