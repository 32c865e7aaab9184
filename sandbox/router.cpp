/*
 * Cuts request paths and query strings into decoded pieces and picks the route that answers a
 * call. pathSegments and Router::add cut at "/" in the same way, so a request and a pattern can be
 * compared segment by segment. Router::dispatch runs the first entry that fits both path and
 * method, and remembers the methods of entries that fit the path alone for its 405 answer.
 */
#include "sandbox/router.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/strings.h"

namespace odx::sandbox {

const std::string& Call::param(std::string_view name) const {
  // Static so that a reference can be returned when the name is missing.
  static const std::string none;
  auto it = params.find(name);
  return it == params.end() ? none : it->second;
}

std::expected<std::vector<std::string>, Problem> pathSegments(std::string_view path) {
  if (!path.starts_with('/')) {
    return std::unexpected(notFound(fmt::format("There is nothing at {}.", printablePath(path))));
  }
  std::vector<std::string> segments;
  size_t start = 1;
  // The "<=" keeps the empty segment after a trailing slash: "/a/" gives "a" and "", which doesn't
  // match a pattern of one segment.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment;
    // Decoding comes after the cut, so "a%2Fb" stays one segment holding "a/b".
    if (!percentDecode(path.substr(start, end - start), false, segment)) {
      return std::unexpected(
          badRequest("The path holds a \"%\" that isn't followed by two hexadecimal digits."));
    }
    segments.push_back(std::move(segment));
    start = end + 1;
  }
  return segments;
}

std::expected<Query, Problem> parseQuery(std::string_view text) {
  Query query;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('&', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(from, end - from);
    from = end + 1;
    // Stray separators, as in "a=1&&b=2", are passed over.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name, value;
    // Only the first "=" divides: "a=b=c" is a with the value "b=c", and a pair without "=" has an
    // empty value.
    if (!percentDecode(pair.substr(0, eq), true, name) ||
        !percentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true, value)) {
      return std::unexpected(
          badRequest("The query holds a \"%\" that isn't followed by two hexadecimal digits."));
    }
    // emplace leaves an existing key alone, so "a=1&a=2" keeps 1.
    query.emplace(std::move(name), std::move(value));
  }
  return query;
}

// The first character of the pattern is skipped without a look, so a pattern has to begin with
// "/".
void Router::add(std::string method, std::string_view pattern, Route route) {
  Entry entry{std::move(method), {}, std::move(route)};
  size_t start = 1;  // past the leading "/"
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) end = pattern.size();
    entry.pattern.emplace_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  entries_.push_back(std::move(entry));
}

bool Router::matches(const Entry& entry, const std::vector<std::string>& segments,
                     std::map<std::string, std::string, std::less<>>* params) {
  if (entry.pattern.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& p = entry.pattern[i];
    bool isParam = p.size() > 2 && p.front() == '{' && p.back() == '}';
    if (!isParam && p != segments[i]) return false;
    // A parameter needs text: "/domains/" doesn't fit "/domains/{domain}".
    if (isParam && segments[i].empty()) return false;
  }
  // Filled only once the whole pattern fits, so a failed match leaves the map untouched.
  if (params) {
    for (size_t i = 0; i < segments.size(); ++i) {
      const std::string& p = entry.pattern[i];
      if (p.size() > 2 && p.front() == '{') (*params)[p.substr(1, p.size() - 2)] = segments[i];
    }
  }
  return true;
}

Outcome Router::dispatch(Call& call, const std::vector<std::string>& segments, State& state) const {
  // HEAD is a GET whose body the HTTP layer leaves out.
  std::string method = call.method == "HEAD" ? "GET" : call.method;
  std::vector<std::string> allowed;
  for (const Entry& entry : entries_) {
    // This pass only asks whether the path fits; the parameters are filled in below, for the entry
    // that will run.
    if (!matches(entry, segments, nullptr)) continue;
    if (entry.method == method) {
      call.params.clear();
      matches(entry, segments, &call.params);
      return entry.route(call, state);
    }
    if (std::find(allowed.begin(), allowed.end(), entry.method) == allowed.end()) {
      allowed.push_back(entry.method);
    }
  }
  std::string path = printablePath(call.path);
  // No method was collected, so no pattern fits the path at all.
  if (allowed.empty())
    return std::unexpected(notFound(fmt::format("There is nothing at {}.", path)));
  // The problem goes out as an answer of its own so that it can carry the Allow header.
  std::string list = join(allowed, ", ");
  Problem problem = problemOf(
      405, "method_not_allowed",
      fmt::format("{} isn't allowed on {}; use {}.", printablePath(call.method), path, list));
  Reply reply{405, problemText(problem), {{"Allow", list}}};
  return reply;
}

}  // namespace odx::sandbox
