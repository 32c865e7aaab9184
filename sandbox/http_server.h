// The sandbox's HTTP/1.1 server: a thread for each connection from the first one on, kept-alive
// connections, pipelined requests answered in order, request bodies framed by Content-Length or
// chunked, and the limits that keep a client from tying it up: bodies up to 1 MiB or a limit
// chosen per request (413 beyond, after reading on up to 64 MiB or that limit so that a client
// still sending hears it), a request line up to 8 KiB (414), header lines up to 8 KiB, 100 of
// them and 64 KiB in all (431), and five seconds for each read or write once a request has begun.
// An idle connection is closed after two seconds. Every answered connection has TCP_NODELAY set, so
// that an answer never waits for the client's acknowledgement of the one before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/problems.h"
#include "support/error.h"

namespace odx::sandbox {

struct HttpRequest {
  std::string method;  // empty when the request line could not be read
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, whose name is compared without regard to case; "" if none.
  std::string header(std::string_view name) const;
};

class HttpServer {
 public:
  // The answer to a request; called on the request's connection thread, for many connections
  // at once. A reply without a Content-Type header is sent as application/json. The handler may
  // take the request's body.
  using Handler = std::function<Reply(HttpRequest&)>;
  // The answer the server gives itself: to a request it cannot take (its status, 400, 413,
  // 414, 431 or 505), or when the handler throws (500). The request holds what was read of it.
  using ErrorReply = std::function<Reply(const HttpRequest&, int status)>;
  // Told of every answer once it has been sent.
  using Logger = std::function<void(const HttpRequest&, int status)>;
  // The largest body a request may have, asked once its head (method, target, headers) is read.
  using BodyLimit = std::function<size_t(const HttpRequest&)>;

  static constexpr size_t kMaxBody = size_t{1} << 20;

  // Without a body limit, every request's body may have up to kMaxBody bytes.
  HttpServer(Handler handler, ErrorReply errorReply, Logger logger, BodyLimit bodyLimit = {});
  // Stops, and waits for run to return.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on a numeric IPv4 or IPv6 address; port 0 picks a free port. Returns the port, or
  // the system's reason ("Address already in use").
  Result<int> bind(const std::string& host, int port);
  // Accepts connections until stop is called, then ends every connection, waits for the
  // answers under way and returns.
  void run();
  // Safe from any thread, also before run has started (run then returns at once).
  void stop();

 private:
  void serve(int fd);
  void forget(int fd);

  Handler handler_;
  ErrorReply errorReply_;
  Logger logger_;
  BodyLimit bodyLimit_;
  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards open_ and running_
  std::condition_variable ended_;
  std::set<int> open_;  // connections being served
  bool running_ = false;
};

}  // namespace odx::sandbox
