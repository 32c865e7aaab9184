/*
 * Runs an HTTP server inside the test process and answers from the routes a test has filled in.
 * The connection's thread turns the library's request into a RecordedRequest, serve() logs it and
 * picks the reply, and the same thread then waits out the delay and writes the response. Routes
 * have no lock of their own: their setters take the server's mutex, while next() and unused() rely
 * on the caller holding it. Unexpected requests and dropped replies are noted as they happen;
 * verify() works out the rest when it is called.
 */
#include "fake_api_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/ascii.h"

namespace odx::testlib {

namespace {

// One thread for each accepted connection: a pool would leave connections waiting whenever
// more of them are open than it has threads, and keep-alive clients hold theirs open.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<std::atomic<int>> accepted)
      : accepted_(std::move(accepted)) {}

  void enqueue(std::function<void()> fn) override {
    // Counted before the connection is served, so a client that has its answer finds its
    // connection already in connectionCount().
    accepted_->fetch_add(1);
    std::lock_guard lock(mutex_);
    try {
      threads_.emplace_back(std::move(fn));
    } catch (const std::system_error&) {
      fn();  // out of threads: serve this connection on the accepting thread
    }
  }

  // Threads whose connection has ended stay in the list until this call, which returns only when
  // the last open connection is done.
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // The swap lets the joins run without the lock, and leaves nothing to be joined twice if
      // this is called again.
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::shared_ptr<std::atomic<int>> accepted_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

std::string problemBody(const RecordedRequest& request) {
  // Going through a JSON value escapes quotes and backslashes in the path, which pasted text would
  // not.
  nlohmann::json problem = {
      {"status", 404},
      {"code", "not_found"},
      {"detail", "No reply scripted for " + request.method + " " + request.path + "."},
  };
  return problem.dump();
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  std::string_view target = req.target;
  auto question = target.find('?');
  // Without a "?" the position is npos, and substr then takes the whole target.
  // "/v1/domains?limit=2" has it at 11, which leaves "/v1/domains" here and "limit=2" as the raw
  // query.
  std::string_view path = target.substr(0, question);
  if (question != std::string_view::npos) request.rawQuery = target.substr(question + 1);
  // Two tests, so that "/v10/x" keeps its whole path. A bare "/v1" becomes the empty path, and a
  // route for it must be scripted as "".
  if (path == "/v1" || path.starts_with("/v1/")) path.remove_prefix(3);
  request.path = path;
  for (const auto& [name, value] : req.params) request.query.emplace(name, value);
  for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
  request.body = req.body;
  request.remotePort = req.remote_port;
  return request;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // Names that differ only in case, such as "ETag" and "etag", are neither less than the other, so
  // the map treats them as one key.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerASCII(x) < lowerASCII(y); });
}

std::string RecordedRequest::header(std::string_view name) const {
  auto found = headers.find(std::string(name));
  // A header sent with an empty value looks the same here as a missing one; hasHeader() tells them
  // apart.
  return found == headers.end() ? "" : found->second;
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  return headers.find(std::string(name)) != headers.end();
}

std::string RecordedRequest::queryValue(std::string_view name) const {
  auto found = query.find(std::string(name));
  return found == query.end() ? "" : found->second;
}

nlohmann::json RecordedRequest::json() const {
  // Tested first because empty text is not JSON: the parser would return a discarded value, not
  // null. The false below makes it report errors that way instead of throwing.
  if (body.empty()) return nullptr;
  return nlohmann::json::parse(body, nullptr, false);
}

Route::Route(FakeAPIServer& server, std::string method, std::string path,
             std::map<std::string, std::string> query)
    : server_(server),
      method_(std::move(method)),
      path_(std::move(path)),
      query_(std::move(query)) {}

Route& Route::reply(int status, std::string body) {
  // Takes no lock itself: the overload it calls does, and a std::mutex must not be locked twice by
  // one thread.
  return reply(Reply{status, std::move(body), {}, {}});
}

Route& Route::reply(Reply reply) {
  std::lock_guard lock(server_.mutex_);
  if (repeatLast_) throw std::logic_error("Route::reply after repeat: a repeating reply is last");
  replies_.push_back(std::move(reply));
  return *this;
}

Route& Route::header(std::string name, std::string value) {
  std::lock_guard lock(server_.mutex_);
  if (replies_.empty()) throw std::logic_error("Route::header needs a reply first");
  // The reply can be served as soon as reply() has returned, and next() hands out a copy, so a
  // request that arrives before this call goes without the header. Finish the chain before
  // sending; the same holds for delay().
  replies_.back().headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Route& Route::delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(server_.mutex_);
  if (replies_.empty()) throw std::logic_error("Route::delay needs a reply first");
  replies_.back().delay = delay;
  return *this;
}

Route& Route::repeat() {
  std::lock_guard lock(server_.mutex_);
  if (replies_.empty()) throw std::logic_error("Route::repeat needs a reply first");
  repeatLast_ = true;
  return *this;
}

Route& Route::handle(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(server_.mutex_);
  // A handler takes precedence: while it is set, serve() and unused() pass over the replies, so
  // those scripted on the same route are neither sent nor reported.
  handler_ = std::move(handler);
  return *this;
}

std::optional<Reply> Route::next() {
  // repeat() is refused without a reply, so a repeating route always has one to give.
  if (answered_ >= replies_.size() && !repeatLast_) return std::nullopt;
  // With two replies and repeat(), answered_ of 0, 1, 2, 3 gives index 0, 1, 1, 1. A route without
  // replies has already returned, so the subtraction cannot wrap.
  size_t index = std::min(answered_, replies_.size() - 1);
  // Goes on counting past the end of a repeating script, which is why unused() compares with >=.
  ++answered_;
  return replies_[index];
}

std::vector<std::string> Route::unused() const {
  std::string route = method_ + " " + path_;
  for (const auto& [name, value] : query_) route += " " + name + "=" + value;
  if (handler_) {
    if (answered_ > 0) return {};
    return {route + ": the handler answered no request"};
  }
  // Also true of a route that was given no reply at all: it is not reported as unused, though a
  // request that reaches it is reported as unexpected.
  if (answered_ >= replies_.size()) return {};
  std::vector<std::string> lines;
  // With three replies and one request answered, this lists replies 2 and 3 of 3.
  for (size_t i = answered_; i < replies_.size(); ++i) {
    constexpr size_t shown = 60;
    std::string body = replies_[i].body.substr(0, shown);
    if (replies_[i].body.size() > shown) body += "...";
    lines.push_back(fmt::format("{}: reply {} of {} ({} {}) answered no request", route, i + 1,
                                replies_.size(), replies_[i].status, body));
  }
  return lines;
}

// Reaches the listening socket, which the library keeps to itself, to lengthen its queue of
// pending connections: its own is five, and a burst of concurrent clients would otherwise wait
// a second for the kernel to retry their handshakes.
class FakeAPIServer::Listener : public httplib::Server {
 public:
  // Calling listen() on a socket that already listens changes only its backlog, so this must
  // follow the bind, before which there is no socket.
  void widenBacklog() { ::listen(svr_sock_.load(), SOMAXCONN); }
};

FakeAPIServer::FakeAPIServer()
    : connections_(std::make_shared<std::atomic<int>>(0)), listener_(std::make_unique<Listener>()) {
  auto connections = connections_;
  // The library owns the queue returned here and deletes it. The lambda shares the counter, not
  // the server.
  listener_->new_task_queue = [connections] { return new ThreadPerConnection(connections); };
  // The library closes a connection after this many requests; a low limit would make a client
  // reconnect and spoil tests that count connections.
  listener_->set_keep_alive_max_count(1000000);
  listener_->set_keep_alive_timeout(2);
  // Routes match every path: the scripts, not the library, decide the answer. (A pre-routing
  // handler would run before the body has been read.)
  auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request = record(req);
    Reply reply;
    serve(request, reply);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // Waiting releases the mutex, so other requests are served meanwhile. The predicate also
      // ends the wait at once if the server was already stopping.
      stoppingNow_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    std::string contentType = "application/json";
    for (const auto& [name, value] : reply.headers) {
      // set_content() below sets the type itself, so a scripted one is passed there and not added
      // as a second header. If it is given twice, the last wins.
      if (equalFoldASCII(name, "Content-Type")) {
        contentType = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.status = reply.status;
    res.set_content(reply.body, contentType);
  };
  const std::string everything = ".*";
  listener_->Get(everything, answer);
  listener_->Post(everything, answer);
  listener_->Put(everything, answer);
  listener_->Patch(everything, answer);
  listener_->Delete(everything, answer);
  listener_->Options(everything, answer);
  // Replies are written in pieces; without this, Nagle's algorithm holds each back ~40 ms.
  listener_->set_tcp_nodelay(true);
  // Bound here and not on the new thread, so that port_ is known when the constructor returns and
  // a failure can throw while there is no thread to join.
  port_ = listener_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake API server found no port to listen on");
  listener_->widenBacklog();
  thread_ = std::thread([this] { listener_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so the destructor must not come sooner.
  while (!listener_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAPIServer::~FakeAPIServer() {
  {
    // Without the lock, the flag could change between a delayed reply's test of it and its wait;
    // the notification would be lost and the whole delay served out.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stoppingNow_.notify_all();
  listener_->stop();
  // The accept loop shuts its task queue down before it returns, so after this join no connection
  // thread is left to use the members.
  thread_.join();
}

std::string FakeAPIServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

Route& FakeAPIServer::on(std::string_view method, std::string_view path) {
  return on(method, path, {});
}

Route& FakeAPIServer::on(std::string_view method, std::string_view path,
                         std::map<std::string, std::string> query) {
  std::lock_guard lock(mutex_);
  for (auto& route : routes_) {
    // The query must be equal here, while serve() accepts requests that carry more. The route is
    // reset in place, so references from earlier calls stay valid and it keeps its rank among
    // equals.
    if (route->method_ == method && route->path_ == path && route->query_ == query) {
      // Must come before the replies are cleared, since it reads them.
      for (std::string& line : route->unused()) {
        problems_.push_back(line + " before it was replaced");
      }
      route->replies_.clear();
      route->handler_ = nullptr;
      route->repeatLast_ = false;
      route->answered_ = 0;
      return *route;
    }
  }
  // make_unique cannot reach the private constructor. Held by pointer, a route stays where it is
  // when the vector grows.
  routes_.push_back(std::unique_ptr<Route>(
      new Route(*this, std::string(method), std::string(path), std::move(query))));
  return *routes_.back();
}

void FakeAPIServer::serve(const RecordedRequest& request, Reply& reply) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    // One lock covers recording and choosing, so scripted replies are given out in the order in
    // which requests() lists the requests.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    Route* best = nullptr;
    for (auto& route : routes_) {
      if (route->method_ != request.method || route->path_ != request.path) continue;
      // A route without a query matches any. A name sent more than once needs only one fitting
      // value: "limit=2&limit=5" satisfies a route that asks for limit 5.
      bool matches = std::all_of(route->query_.begin(), route->query_.end(), [&](const auto& want) {
        auto [first, last] = request.query.equal_range(want.first);
        return std::any_of(first, last, [&](const auto& got) { return got.second == want.second; });
      });
      if (!matches) continue;
      // Strictly greater, so that among equals the route made first stays.
      if (best == nullptr || route->query_.size() > best->query_.size()) best = route.get();
    }
    if (best != nullptr && best->handler_) {
      ++best->answered_;
      // Copied, because on() may clear the route's handler while this one is still running.
      handler = best->handler_;
    } else {
      std::optional<Reply> scripted = best ? best->next() : std::nullopt;
      if (!scripted) {
        std::string target = request.method + " " + request.path;
        if (!request.rawQuery.empty()) target += "?" + request.rawQuery;
        problems_.push_back(fmt::format("unexpected request {}: {}", target,
                                        best ? "its replies were used up" : "no route matches"));
        scripted = Reply{404, problemBody(request), {}, {}};
      }
      reply = std::move(*scripted);
      return;
    }
  }
  // Outside the lock, so that handlers may run side by side and may script the server.
  reply = handler(request);
}

std::vector<RecordedRequest> FakeAPIServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeAPIServer::requests(std::string_view method,
                                                     std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> found;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) found.push_back(request);
  }
  return found;
}

void FakeAPIServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

::testing::AssertionResult FakeAPIServer::verify() const {
  std::lock_guard lock(mutex_);
  // Works on a copy: what is unused now may still be used later, and a second call must not report
  // it twice.
  std::vector<std::string> problems = problems_;
  for (const auto& route : routes_) {
    for (std::string& line : route->unused()) problems.push_back(std::move(line));
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the fake API server's script was not kept:";
  for (const std::string& problem : problems) failure << "\n  " << problem;
  return failure;
}

std::string page(const std::vector<std::string>& items, std::string_view nextCursor) {
  std::string data;
  // Items are pasted in unescaped, so each must already be JSON text. Items 1 and 2 with cursor
  // abc give {"data":[1,2],"has_more":true,"next_cursor":"abc"}.
  for (const std::string& item : items) data += (data.empty() ? "" : ",") + item;
  std::string more = nextCursor.empty()
                         ? R"("has_more":false)"
                         : R"("has_more":true,"next_cursor":)" + nlohmann::json(nextCursor).dump();
  return R"({"data":[)" + data + "]," + more + "}";
}

}  // namespace odx::testlib

#if defined(__SANITIZE_THREAD__)
// The packaged HTTP server library is built without ThreadSanitizer: it reads the static
// objects it has initialised once through a fast path the sanitizer cannot see, so their use
// from several connection threads would be reported as races in every test that uses this
// server. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer looks this function up by its plain C name, hence the extern "C". The pattern
  // names the shared library's file, so it has no effect on a copy linked in statically.
  return "race:libcpp-httplib.so\n";
}
#endif
