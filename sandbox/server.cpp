#include "sandbox/server.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "sandbox/http_server.h"
#include "sandbox/outbound.h"
#include "sandbox/routes.h"
#include "sandbox/seed.h"

namespace odx::sandbox {

// Admits at most `limit` requests in any one second; the ones turned away don't count, so a
// client that waits the second it is told to wait gets through.
class RateLimiter {
 public:
  explicit RateLimiter(int64_t limit) : limit_(limit) {}

  bool admit(Clock::time_point now) {
    if (limit_ <= 0) return true;
    std::lock_guard lock(mutex_);
    // A clock set back starts the second afresh rather than holding every request off.
    while (!admitted_.empty() &&
           (now - admitted_.front() >= std::chrono::seconds(1) || now < admitted_.front())) {
      admitted_.pop_front();
    }
    if (static_cast<int64_t>(admitted_.size()) >= limit_) return false;
    admitted_.push_back(now);
    return true;
  }

 private:
  int64_t limit_;
  std::mutex mutex_;
  std::deque<Clock::time_point> admitted_;
};

// Where answers wait out --latency: until their time by the clock, or until the server stops.
// Shared with the clock's wake-ups, which may come after the server has gone.
struct LatencyHold {
  std::mutex mutex;
  std::condition_variable woken;
  bool stopping = false;

  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    woken.notify_all();
  }
};

namespace {

// Compares every byte of the expected key whatever the given one holds, so the time taken
// tells nothing about how much of a guess was right.
bool constantTimeEqual(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  }
  return diff == 0;
}

Reply problemReply(const Problem& problem) {
  return Reply{static_cast<int>(problem.Status), problemText(problem), {}};
}

// The path of a request target, with a sign-in or stored-copy token replaced: the log shows
// no secrets.
std::string loggedPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with("/sign-in/")) return "/sign-in/(token)";
  if (path.starts_with("/stored/")) return "/stored/(token)";
  return printablePath(path);
}

}  // namespace

struct Server::Impl {
  Options options;
  LogSink log;
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<LatencyHold> hold = std::make_shared<LatencyHold>();
  State state;
  Router router;
  RateLimiter limiter;
  HttpServer http;
  std::string boundHost;
  int port = 0;

  Impl(Options o, LogSink l, std::shared_ptr<WallClock> c)
      : options(std::move(o)),
        log(std::move(l)),
        clock(std::move(c)),
        limiter(options.rateLimit),
        http([this](HttpRequest& req) { return handle(req); }, errorReply,
             [this](const HttpRequest& req, int status) { logAnswer(req, status); },
             // The outbound queue takes attachments; every other request stays small.
             [](const HttpRequest& req) {
               return isOutboundTarget(req.target) ? kMaxOutboundBody : HttpServer::kMaxBody;
             }) {
    if (options.key.empty()) options.key = "sbx_" + randomHex(16);
    state.cursorSecret = randomHex(16);
    seedState(state, options.seed, clock->now());
    addAccountRoutes(router);
    addOutboundRoutes(router);
    addDomainRoutes(router);
    addDnsRoutes(router);
    addAliasRoutes(router);
    addRuleRoutes(router);
    addLogRoutes(router);
    addCredentialRoutes(router);
    addDeliveryRoutes(router);
  }

  std::string hostForURL() const {
    return boundHost.find(':') != std::string::npos ? "[" + boundHost + "]" : boundHost;
  }

  // Answers the HTTP layer makes itself (a bad request line, a body over the limit) get a
  // problem body like every other error.
  static Reply errorReply(const HttpRequest& req, int status) {
    if (status == 413 && isOutboundTarget(req.target)) return problemReply(outboundBodyTooLarge());
    if (status == 500) {
      return problemReply(problemOf(500, "internal_error", "Something went wrong in the sandbox."));
    }
    return problemReply(problemForStatus(status));
  }

  void logAnswer(const HttpRequest& req, int status) {
    if (!log) return;
    // A request whose first line could not be read has no method or path to show.
    std::string method = req.method.empty() ? "-" : printablePath(req.method);
    std::string path = req.target.empty() ? "-" : loggedPath(req.target);
    log(fmt::format("{} {} {}", method, path, status));
  }

  // Waits out --latency. It happens before any lock is taken, so delayed answers overlap.
  void waitLatency() {
    const Clock::time_point until = clock->now() + options.latency;
    clock->wakeAt(until, [hold = hold] {
      std::lock_guard lock(hold->mutex);
      hold->woken.notify_all();
    });
    std::unique_lock lock(hold->mutex);
    while (!hold->stopping) {
      const auto left = until - clock->now();
      if (left <= Clock::duration::zero()) break;
      hold->woken.wait_for(lock, left);
    }
  }

  Reply handle(HttpRequest& req) {
    bool admitted = limiter.admit(clock->now());
    if (options.latency.count() > 0) waitLatency();
    if (!admitted) {
      Reply reply = problemReply(
          problemOf(429, "rate_limited", "Too many requests; wait a second and try again."));
      reply.headers.emplace_back("Retry-After", "1");
      return reply;
    }
    return answer(req);
  }

  Reply answer(HttpRequest& req) {
    std::string_view target = req.target;
    size_t mark = target.find('?');
    std::string_view path = target.substr(0, mark);
    std::string_view queryText = mark == std::string_view::npos ? "" : target.substr(mark + 1);

    if (path.starts_with("/sign-in/") && (req.method == "GET" || req.method == "HEAD")) {
      std::lock_guard lock(state.mutex);
      return signInPage(state, path.substr(9), req.method == "GET", clock->now());
    }
    if (path.starts_with("/stored/") && (req.method == "GET" || req.method == "HEAD")) {
      std::lock_guard lock(state.mutex);
      return storedCopyPage(state, path.substr(8), clock->now());
    }

    // "Bearer KEY"; the scheme's name is case-insensitive in HTTP.
    std::string credentials = req.header("Authorization");
    bool bearer = credentials.size() > 7 && equalFoldASCII(credentials.substr(0, 7), "bearer ");
    if (!bearer || !constantTimeEqual(std::string_view(credentials).substr(7), options.key)) {
      Reply reply =
          problemReply(problemOf(401, "unauthorized", "The API key is missing or wrong."));
      reply.headers.emplace_back("WWW-Authenticate", "Bearer");
      return reply;
    }

    auto segments = pathSegments(path);
    if (!segments) return problemReply(segments.error());
    if (segments->empty() || segments->front() != "v1") {
      return problemReply(notFound(fmt::format("There is nothing at {}.", printablePath(path))));
    }
    segments->erase(segments->begin());
    auto query = parseQuery(queryText);
    if (!query) return problemReply(query.error());

    // Only the methods that change something read a body.
    bool readsBody = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    Call call{req.method,
              std::string(path),
              {},
              std::move(*query),
              readsBody ? std::move(req.body) : std::string(),
              req.header("Idempotency-Key"),
              clock->now()};
    std::lock_guard lock(state.mutex);
    sendDueCopies(state, call.now);
    Outcome outcome = router.dispatch(call, *segments, state);
    if (!outcome) return problemReply(outcome.error());
    return std::move(*outcome);
  }
};

Server::Server(Options options, LogSink log, std::shared_ptr<WallClock> clock)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(log), std::move(clock))) {}

Server::~Server() {
  stop();
}

Result<int> Server::bind() {
  Impl& s = *impl_;
  auto port = s.http.bind(s.options.host, s.options.port);
  if (!port) {
    std::string where = s.options.host.find(':') != std::string::npos
                            ? fmt::format("[{}]:{}", s.options.host, s.options.port)
                            : fmt::format("{}:{}", s.options.host, s.options.port);
    return fail(fmt::format("Couldn't listen on {}: {}.", where, port.error().text()));
  }
  s.boundHost = s.options.host;
  s.port = *port;
  std::lock_guard lock(s.state.mutex);
  s.state.origin = fmt::format("http://{}:{}", s.hostForURL(), *port);
  return *port;
}

void Server::run() {
  impl_->http.run();
}

void Server::stop() {
  impl_->hold->stop();
  impl_->http.stop();
}

void Server::withState(const std::function<void(State&)>& change) {
  std::lock_guard lock(impl_->state.mutex);
  change(impl_->state);
}

const std::string& Server::key() const {
  return impl_->options.key;
}

std::string Server::baseURL() const {
  return fmt::format("http://{}:{}/v1", impl_->hostForURL(), impl_->port);
}

}  // namespace odx::sandbox
