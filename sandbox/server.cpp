#include "sandbox/server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "sandbox/routes.h"
#include "sandbox/seed.h"

namespace odx::sandbox {

namespace {

constexpr size_t kMaxBody = 1 << 20;
constexpr size_t kMaxDrain = 64 << 20;

// One thread per connection, so that slow answers (--latency) to many clients at once run
// side by side instead of queueing behind a small pool.
//
// Until the first request has been answered, connections are served one at a time: the
// HTTP library fills function-local statics while it handles its first request, and threads
// started only after that see them through a clear happens-before (which also keeps
// ThreadSanitizer from reporting the library's lazy initialisation as a race).
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return warmedUp_ || running_ == 0; });
      ++running_;
    }
    auto task = [this, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // the connection's resources go before shutdown() may return
      finished();
    };
    try {
      std::thread(std::move(task)).detach();
    } catch (const std::system_error&) {
      // Out of threads: serve this connection on the accepting thread rather than drop it.
      task();
    }
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

  // Called once a request has been answered.
  void answered() {
    std::lock_guard lock(mutex_);
    if (!warmedUp_) {
      warmedUp_ = true;
      changed_.notify_all();
    }
  }

 private:
  void finished() {
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t running_ = 0;
  bool warmedUp_ = false;
};

// Admits at most `limit` requests in any one second; the ones turned away don't count, so a
// client that waits the second it is told to wait gets through.
class RateLimiter {
 public:
  explicit RateLimiter(int64_t limit) : limit_(limit) {}

  bool admit(std::chrono::steady_clock::time_point now) {
    if (limit_ <= 0) return true;
    std::lock_guard lock(mutex_);
    while (!admitted_.empty() && now - admitted_.front() >= std::chrono::seconds(1)) {
      admitted_.pop_front();
    }
    if (static_cast<int64_t>(admitted_.size()) >= limit_) return false;
    admitted_.push_back(now);
    return true;
  }

 private:
  int64_t limit_;
  std::mutex mutex_;
  std::deque<std::chrono::steady_clock::time_point> admitted_;
};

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

void writeReply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  std::string type = "application/json";
  for (const auto& [name, value] : reply.headers) {
    if (name == "Content-Type") {
      type = value;
    } else {
      res.set_header(name, value);
    }
  }
  if (reply.status != 204) res.set_content(reply.body, type);
}

// The path of a request target, with a sign-in token replaced: the log shows no secrets.
std::string loggedPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with("/sign-in/")) return "/sign-in/(token)";
  return printablePath(path);
}

bool chunked(const httplib::Request& req) {
  return lowerASCII(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

// The HTTP library listens with a backlog of 5: twenty clients connecting at once would see
// dropped SYNs and a second's wait. Listening again on the bound socket raises the backlog.
class HttpServer : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

struct Server::Impl {
  Options options;
  LogSink log;
  State state;
  Router router;
  RateLimiter limiter;
  HttpServer http;
  std::string boundHost;
  int port = 0;

  std::atomic<ThreadPerConnection*> connections{nullptr};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> inRun{false};
  std::atomic<bool> runFinished{false};

  Impl(Options o, LogSink l)
      : options(std::move(o)), log(std::move(l)), limiter(options.rateLimit) {
    if (options.key.empty()) options.key = "sbx_" + randomHex(16);
    state.cursorSecret = randomHex(16);
    seedState(state, options.seed, Clock::now());
    addAccountRoutes(router);
    addOutboundRoutes(router);
    addDomainRoutes(router);
    addDnsRoutes(router);
    addAliasRoutes(router);
    addRuleRoutes(router);
    addLogRoutes(router);
    configure();
  }

  std::string hostForURL() const {
    return boundHost.find(':') != std::string::npos ? "[" + boundHost + "]" : boundHost;
  }

  void configure() {
    // The library owns and deletes the queue it gets; `connections` points at it meanwhile.
    http.new_task_queue = [this] {
      auto* queue = new ThreadPerConnection();
      connections.store(queue);
      return queue;
    };
    http.set_payload_max_length(std::max(kMaxBody, kMaxOutboundBody));
    http.set_keep_alive_max_count(100);
    http.set_keep_alive_timeout(2);
    // SO_REUSEADDR only: a second sandbox on a busy port must fail, not share it.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    // Catch-all routes: the router matches the raw target itself, and requests with a body
    // read it themselves, so that a request without Content-Length has no body instead of
    // waiting for one.
    const std::string all = "[\\s\\S]*";
    auto plain = [this](const httplib::Request& req, httplib::Response& res) {
      writeReply(res, handle(req, {}));
    };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
      std::string body;
      // The outbound queue takes attachments; every other request stays small.
      const bool outbound = isOutboundTarget(req.target);
      const size_t maxBody = outbound ? kMaxOutboundBody : kMaxBody;
      if (req.has_header("Content-Length") || chunked(req)) {
        // Room for the whole body at once: an outbound body of tens of MiB would otherwise be
        // copied again each time its buffer grew.
        body.reserve(std::min<size_t>(req.get_header_value<uint64_t>("Content-Length"), maxBody));
        // A chunked body over the limit is read on and dropped, so that the client, still
        // sending, gets the 413 rather than a broken connection; past kMaxDrain it is cut off.
        bool tooLarge = false;
        size_t received = 0;
        bool read = reader([&](const char* data, size_t length) {
          received += length;
          if (received > maxBody) {
            tooLarge = true;
            body.clear();
            return received <= kMaxDrain;
          }
          body.append(data, length);
          return true;
        });
        if (!read || tooLarge) {
          // What may be left of the body is still on the connection; it cannot be reused.
          if (!read) res.set_header("Connection", "close");
          int status = (tooLarge || res.status == 413) ? 413 : 400;
          Problem problem = status == 413
                                ? (outbound ? outboundBodyTooLarge() : problemForStatus(413))
                                : badRequest("We couldn't read the request body.");
          writeReply(res, problemReply(problem));
          return;
        }
      }
      writeReply(res, handle(req, std::move(body)));
    };
    http.Get(all, plain);
    http.Options(all, plain);
    http.Post(all, withBody);
    http.Put(all, withBody);
    http.Patch(all, withBody);
    http.Delete(all, withBody);

    // Answers the HTTP layer makes itself (a bad request line, a body over the limit) get a
    // problem body like every other error.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty())
        res.set_content(problemText(problemForStatus(res.status)), "application/json");
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          res.set_content(
              problemText(problemOf(500, "internal_error", "Something went wrong in the sandbox.")),
              "application/json");
        });
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (ThreadPerConnection* queue = connections.load()) queue->answered();
      if (log)
        log(fmt::format("{} {} {}", printablePath(req.method), loggedPath(req.target), res.status));
    });
  }

  Reply handle(const httplib::Request& req, std::string body) {
    bool admitted = limiter.admit(std::chrono::steady_clock::now());
    // Waiting happens before any lock is taken, so delayed answers overlap.
    if (options.latency.count() > 0) std::this_thread::sleep_for(options.latency);
    if (!admitted) {
      Reply reply = problemReply(
          problemOf(429, "rate_limited", "Too many requests; wait a second and try again."));
      reply.headers.emplace_back("Retry-After", "1");
      return reply;
    }
    return answer(req, std::move(body));
  }

  Reply answer(const httplib::Request& req, std::string body) {
    std::string_view target = req.target;
    size_t mark = target.find('?');
    std::string_view path = target.substr(0, mark);
    std::string_view queryText = mark == std::string_view::npos ? "" : target.substr(mark + 1);

    if (path.starts_with("/sign-in/") && (req.method == "GET" || req.method == "HEAD")) {
      std::lock_guard lock(state.mutex);
      return signInPage(state, path.substr(9), req.method == "GET", Clock::now());
    }

    // "Bearer KEY"; the scheme's name is case-insensitive in HTTP.
    std::string credentials = req.get_header_value("Authorization");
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

    Call call{req.method,        std::string(path), {},
              std::move(*query), std::move(body),   req.get_header_value("Idempotency-Key")};
    std::lock_guard lock(state.mutex);
    sendDueCopies(state, Clock::now());
    Outcome outcome = router.dispatch(call, *segments, state);
    if (!outcome) return problemReply(outcome.error());
    return std::move(*outcome);
  }
};

Server::Server(Options options, LogSink log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(log))) {}

Server::~Server() {
  stop();
}

Result<int> Server::bind() {
  Impl& s = *impl_;
  errno = 0;
  int port = s.options.port == 0
                 ? s.http.bind_to_any_port(s.options.host)
                 : (s.http.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1);
  if (port < 0) {
    int error = errno;
    std::string where = s.options.host.find(':') != std::string::npos
                            ? fmt::format("[{}]:{}", s.options.host, s.options.port)
                            : fmt::format("{}:{}", s.options.host, s.options.port);
    return fail(
        fmt::format("Couldn't listen on {}: {}.", where,
                    error != 0 ? std::strerror(error) : "the address is in use or not available"));
  }
  s.http.widenBacklog();
  s.boundHost = s.options.host;
  s.port = port;
  std::lock_guard lock(s.state.mutex);
  s.state.origin = fmt::format("http://{}:{}", s.hostForURL(), port);
  return port;
}

void Server::run() {
  Impl& s = *impl_;
  s.inRun = true;
  if (!s.stopRequested) s.http.listen_after_bind();
  s.connections = nullptr;  // deleted by the library by now
  s.runFinished = true;
}

void Server::stop() {
  Impl& s = *impl_;
  s.stopRequested = true;
  if (!s.inRun) return;  // run() sees the request and doesn't start
  // The HTTP server ignores a stop before it runs, so wait until it does (or gave up).
  while (!s.http.is_running() && !s.runFinished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s.http.stop();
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
