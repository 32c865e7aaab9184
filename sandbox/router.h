// Finds the route for a method and a path under /v1. Paths are matched segment by segment
// after percent-decoding, so a domain written with escapes finds its resource.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/problems.h"
#include "sandbox/state.h"

namespace odx::sandbox {

using Query = std::map<std::string, std::string, std::less<>>;

// One request as a route sees it.
struct Call {
  std::string method;
  std::string path;                                        // as the client sent it, for messages
  std::map<std::string, std::string, std::less<>> params;  // the {name} segments, decoded
  Query query;
  std::string body;
  std::string idempotencyKey;  // the Idempotency-Key header; empty when not sent
  Clock::time_point now;       // the time by the sandbox's clock at which it is answered

  const std::string& param(std::string_view name) const;
};

using Route = std::function<Outcome(const Call&, State&)>;

// The segments of a request's path, each percent-decoded ("/v1/domains/a%2Eb" gives "v1",
// "domains", "a.b"), or the problem with a path that isn't absolute or has a bad escape.
std::expected<std::vector<std::string>, Problem> pathSegments(std::string_view path);

// The pairs of a query string, decoded with "+" as a blank; the first of a repeated name
// counts. A bad escape is a problem.
std::expected<Query, Problem> parseQuery(std::string_view text);

class Router {
 public:
  // `pattern` is a path below /v1 such as "/domains/{domain}/aliases/{id}". Routes are
  // tried in the order they were added; a literal segment is matched before a later
  // route's parameter only by being added first.
  void add(std::string method, std::string_view pattern, Route route);

  // Runs the route for the method and the decoded segments below /v1; a path no route
  // knows is a 404 problem, a known path with another method a 405 naming the allowed ones.
  Outcome dispatch(Call& call, const std::vector<std::string>& segments, State& state) const;

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> pattern;
    Route route;
  };
  static bool matches(const Entry& entry, const std::vector<std::string>& segments,
                      std::map<std::string, std::string, std::less<>>* params);

  std::vector<Entry> entries_;
};

}  // namespace odx::sandbox
