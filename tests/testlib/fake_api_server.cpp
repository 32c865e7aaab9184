#include "fake_api_server.h"

#include <httplib.h>
#include <sys/socket.h>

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
    accepted_->fetch_add(1);
    std::lock_guard lock(mutex_);
    try {
      threads_.emplace_back(std::move(fn));
    } catch (const std::system_error&) {
      fn();  // out of threads: serve this connection on the accepting thread
    }
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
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
  std::string_view path = target.substr(0, question);
  if (question != std::string_view::npos) request.rawQuery = target.substr(question + 1);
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
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerASCII(x) < lowerASCII(y); });
}

std::string RecordedRequest::header(std::string_view name) const {
  auto found = headers.find(std::string(name));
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
  return reply(Reply{status, std::move(body), {}, {}});
}

Route& Route::reply(Reply reply) {
  std::lock_guard lock(server_.mutex_);
  replies_.push_back(std::move(reply));
  return *this;
}

Route& Route::header(std::string name, std::string value) {
  std::lock_guard lock(server_.mutex_);
  if (replies_.empty()) throw std::logic_error("Route::header needs a reply first");
  replies_.back().headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Route& Route::delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(server_.mutex_);
  if (replies_.empty()) throw std::logic_error("Route::delay needs a reply first");
  replies_.back().delay = delay;
  return *this;
}

Route& Route::handle(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(server_.mutex_);
  handler_ = std::move(handler);
  return *this;
}

Reply Route::next() {
  size_t index = std::min(answered_, replies_.size() - 1);
  ++answered_;
  return replies_[index];
}

// Reaches the listening socket, which the library keeps to itself, to lengthen its queue of
// pending connections: its own is five, and a burst of concurrent clients would otherwise wait
// a second for the kernel to retry their handshakes.
class FakeAPIServer::Listener : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_.load(), SOMAXCONN); }
};

FakeAPIServer::FakeAPIServer()
    : connections_(std::make_shared<std::atomic<int>>(0)), listener_(std::make_unique<Listener>()) {
  auto connections = connections_;
  listener_->new_task_queue = [connections] { return new ThreadPerConnection(connections); };
  listener_->set_keep_alive_max_count(1000000);
  listener_->set_keep_alive_timeout(2);
  // Routes match every path: the scripts, not the library, decide the answer. (A pre-routing
  // handler would run before the body has been read.)
  auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request = record(req);
    Reply reply;
    serve(request, reply);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    std::string contentType = "application/json";
    for (const auto& [name, value] : reply.headers) {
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
  port_ = listener_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake API server found no port to listen on");
  listener_->widenBacklog();
  thread_ = std::thread([this] { listener_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so the destructor must not come sooner.
  while (!listener_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAPIServer::~FakeAPIServer() {
  listener_->stop();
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
    if (route->method_ == method && route->path_ == path && route->query_ == query) {
      route->replies_.clear();
      route->handler_ = nullptr;
      route->answered_ = 0;
      return *route;
    }
  }
  routes_.push_back(std::unique_ptr<Route>(
      new Route(*this, std::string(method), std::string(path), std::move(query))));
  return *routes_.back();
}

void FakeAPIServer::serve(const RecordedRequest& request, Reply& reply) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    Route* best = nullptr;
    for (auto& route : routes_) {
      if (route->method_ != request.method || route->path_ != request.path) continue;
      bool matches = std::all_of(route->query_.begin(), route->query_.end(), [&](const auto& want) {
        auto [first, last] = request.query.equal_range(want.first);
        return std::any_of(first, last, [&](const auto& got) { return got.second == want.second; });
      });
      if (!matches) continue;
      if (best == nullptr || route->query_.size() > best->query_.size()) best = route.get();
    }
    if (best == nullptr || (!best->handler_ && best->replies_.empty())) {
      reply = Reply{404, problemBody(request), {}, {}};
      return;
    }
    if (best->handler_) {
      ++best->answered_;
      handler = best->handler_;
    } else {
      reply = best->next();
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

}  // namespace odx::testlib

#if defined(__SANITIZE_THREAD__)
// The packaged HTTP server library is built without ThreadSanitizer: it reads the static
// objects it has initialised once through a fast path the sanitizer cannot see, so their use
// from several connection threads would be reported as races in every test that uses this
// server. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif
