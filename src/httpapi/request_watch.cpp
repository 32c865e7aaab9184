/*
 * Builds the text for one finished attempt in order: the request, its answer or failure, then the
 * retry that follows, if any; the caller adds the line end.
 */
#include "httpapi/request_watch.h"

#include <fmt/format.h>

namespace odx::httpapi {

namespace {

std::string durationText(std::chrono::steady_clock::duration took) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  // Fractions of a millisecond are already dropped here: 9999 gives "9999 ms", 10000 gives "10.0
  // s".
  if (ms < 10000) return fmt::format("{} ms", ms);
  return fmt::format("{:.1f} s", static_cast<double>(ms) / 1000);
}

}  // namespace

std::string traceLine(const WatchedRequest& request, const AttemptOutcome& outcome) {
  std::string line = fmt::format("{} {}: ", request.method, request.path);
  if (outcome.status != 0) {
    line += fmt::format("{}, {}, {}, {} bytes", outcome.statusLine, outcome.protocol,
                        durationText(outcome.took), outcome.bytes);
  } else {
    line += fmt::format("no answer after {}: {}", durationText(outcome.took), outcome.failure);
  }
  // Zero seconds is still a retry, so presence is tested before the count; an absent value adds
  // nothing.
  if (outcome.retryIn) {
    line += outcome.retryIn->count() == 0
                ? fmt::format("; again at once: {}", outcome.retryReason)
                : fmt::format("; again in {} s: {}", outcome.retryIn->count(), outcome.retryReason);
  }
  return line;
}

}  // namespace odx::httpapi
