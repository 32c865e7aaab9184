#include "commands/request_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/status_line.h"
#include "support/duration.h"

namespace odx::commands {

namespace {

using TimePoint = httpapi::Clock::TimePoint;
using std::chrono::seconds;

// How long the service may take before the line says that it is waited for.
constexpr seconds patience(1);
// The longest the line goes without looking at the clock, while it may change.
constexpr std::chrono::milliseconds lookAgain(100);

class RequestLines final : public httpapi::RequestWatch {
 public:
  RequestLines(const World& world, bool trace)
      : clock_(world.clock ? world.clock : httpapi::steadyClock()),
        line_(world.io),
        trace_(trace),
        terminal_(world.io.errTerminalFd >= 0) {}

  ~RequestLines() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void started(const httpapi::WatchedRequest& request) override {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_->now();
    auto [found, added] = waiting_.try_emplace(request.id);
    Waiting& waiting = found->second;
    if (added) waiting.what = fmt::format("{} {}", request.method, request.path);
    // A retry starts once its wait is over.
    waiting.since = std::max(now, waiting.retryAt.value_or(now));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    changed_.notify_all();
  }

  void ended(const httpapi::WatchedRequest& request,
             const httpapi::AttemptOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    if (trace_) line_.print("api: " + httpapi::traceLine(request, outcome));
    if (!terminal_) return;
    const TimePoint now = clock_->now();
    if (outcome.retryIn) {
      waiting_[request.id].retryAt = now + *outcome.retryIn;
    } else {
      waiting_.erase(request.id);
      // An answer has come: what follows may be output, which finds the line gone.
      answered_ = now;
      line_.erase();
      shown_.clear();
    }
    changed_.notify_all();
  }

 private:
  struct Waiting {
    std::string what;                  // "GET /account"
    TimePoint since{};                 // when the attempt under way started
    std::optional<TimePoint> retryAt;  // when a retry after a 429 answer goes out
  };

  // What the line says now, and when it says something else next; none when it shows
  // nothing, and no time when only a change of requests changes it.
  struct Showing {
    std::string text;
    std::optional<TimePoint> next;
  };

  Showing showing(TimePoint now) const {
    std::optional<TimePoint> retry;
    std::optional<TimePoint> oldest;
    const Waiting* first = nullptr;
    for (const auto& [id, waiting] : waiting_) {
      if (waiting.retryAt && *waiting.retryAt > now) {
        retry = std::max(retry.value_or(now), *waiting.retryAt);
      } else if (!oldest || waiting.since < *oldest) {
        oldest = waiting.since;
        first = &waiting;
      }
    }
    if (retry) {
      // Counted down in whole seconds, each shown from the moment as many are left.
      const auto left = std::chrono::ceil<seconds>(*retry - now);
      return {fmt::format("The service asked to wait: asking again in {}", formatDuration(left)),
              *retry - left + seconds(1)};
    }
    if (!oldest) return {};
    const TimePoint quietSince = std::max(*oldest, answered_.value_or(*oldest));
    if (now - quietSince < patience) return {"", quietSince + patience};
    const auto waited = std::chrono::floor<seconds>(now - *oldest);
    const std::string what =
        waiting_.size() == 1 ? first->what : fmt::format("{} requests", waiting_.size());
    return {fmt::format("Waiting {} for the service to answer {}", formatDuration(waited), what),
            *oldest + waited + seconds(1)};
  }

  // Keeps the line up to date. It looks at the clock again at least every lookAgain, and
  // never asks it to ring: a clock that leaps to each time asked for would be driven by the
  // line alone.
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const TimePoint now = clock_->now();
      Showing show = showing(now);
      if (show.text != shown_) {
        if (show.text.empty()) {
          line_.erase();
        } else {
          line_.show(show.text);
        }
        shown_ = show.text;
      }
      if (!show.next) {
        changed_.wait(lock);
        continue;
      }
      changed_.wait_for(lock, std::min<httpapi::Clock::Duration>(*show.next - now, lookAgain));
    }
    line_.erase();
  }

  std::shared_ptr<httpapi::Clock> clock_;
  StatusLine line_;
  const bool trace_;
  const bool terminal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Waiting> waiting_;
  std::optional<TimePoint> answered_;  // when the last answer came
  std::string shown_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

bool tracesRequests(const Environment& environment) {
  const std::string value = environment.get("ODX_DEBUG");
  std::string_view rest = value;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of(", ");
    if (rest.substr(0, end) == "api") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::shared_ptr<httpapi::RequestWatch> requestLines(const World& world) {
  const bool trace = tracesRequests(world.environment);
  if (!trace && world.io.errTerminalFd < 0) return nullptr;
  return std::make_shared<RequestLines>(world, trace);
}

}  // namespace odx::commands
