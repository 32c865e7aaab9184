// A scripted stand-in for the service's HTTP API, for tests that send real requests.
// Include it as "testlib/fake_api_server.h"; it is part of odx_testsupport.
//
// The server listens on 127.0.0.1 on a free port from construction to destruction, answers
// each request with the reply a test scripted for its method and path, records every request
// it receives, and checks at the end that the script was kept to. Point a session at it with
// ODX_API_URL in the session's environment:
//
//   odx::testlib::FakeAPIServer server;
//   server.on("GET", "/account").reply(200, R"({"account":{"email":"a@example.com"}})");
//   server.on("POST", "/domains/example.com/aliases").reply(422, R"({"detail":"Taken."})");
//   ... run the command with ODX_API_URL=server.baseURL() ...
//   auto sent = server.requests();
//   ASSERT_EQ(sent.size(), 2u);
//   EXPECT_EQ(sent[1].path, "/domains/example.com/aliases");
//   EXPECT_EQ(sent[1].json()["alias"], "info");
//   EXPECT_TRUE(server.verify());
//
// Matching. A request matches a route when its method is the same and its path, as sent
// (percent escapes kept, "%2F" is not "/"), without the "/v1" prefix and without the query,
// equals the route's path. A route may also require query values (on(method, path, query)):
// it then matches only requests that carry each of those names with that value (decoded;
// other names may be present too). Of the routes that match, the one that requires the most
// query values answers, and among equals the one made first.
//
// Replies. Each route holds a sequence of replies, and each reply answers one request: the
// first request gets the first reply, the second the second. A reply marked with repeat()
// answers every request from its turn on, so it ends the sequence; a route can instead compute
// every reply with a handler that sees the recorded request. Calling on() again for the same
// method, path and query starts the route's script afresh. Replies carry JSON (Content-Type
// application/json) unless a Content-Type header is given. The status line has the standard
// reason phrase ("404 Not Found").
//
// Unexpected requests. A request that no route matches, or that comes after its route's
// replies are used up, gets 404 with the problem body
//   {"status":404,"code":"not_found","detail":"No reply scripted for GET /domains/x."}
// so that it shows up as an error message that names the request, and verify() reports it.
//
// Checking. verify() succeeds when the script was kept to: every reply answered its request
// (a repeating reply, and a handler, at least one), no reply was dropped unused by scripting
// its route again, and no request was unexpected. A test fixture that owns a server calls it
// when each test ends; a test that makes a server of its own calls it itself.
//
// Recording. Every request, expected or not, is recorded in arrival order.
//
// Connections. The server runs one thread per TCP connection, so hundreds of connections may
// be open at once and a reply's delay holds up only its own connection. Connections are kept
// alive between requests; connectionCount() tells how many were accepted, which shows whether
// a client reused its connection.
//
// Threads. Scripting, recording and the accessors are safe from any thread, also while
// requests are being served. Declare the server before the Session that talks to it, so that
// the session (and its idle connections) goes first; a connection still open when the server
// stops holds up the destructor for up to the keep-alive time (two seconds).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Server;
}

namespace odx::testlib {

// Header names compare without regard to case, as HTTP wants.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// What the server received.
struct RecordedRequest {
  std::string method;
  // The path as sent, without the "/v1" prefix and the query; escapes kept: "/domains/a%2Fb".
  // A request outside "/v1" keeps its whole path.
  std::string path;
  // The request target exactly as sent: "/v1/domains?limit=250&query=a+b".
  std::string target;
  // The query as sent, after "?" (empty without one): "limit=250&query=a+b".
  std::string rawQuery;
  // The query values, decoded ("+" is a blank), in the order sent.
  std::multimap<std::string, std::string> query;
  HeaderMap headers;
  std::string body;
  // The client's port: requests with the same port came over the same connection.
  int remotePort = 0;

  // The first value of a header, or "" when it was not sent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The first value of a query name, or "" when it was not sent.
  std::string queryValue(std::string_view name) const;
  // The body parsed as JSON: null for an empty body, a discarded value (is_discarded()) when
  // the body is not JSON.
  nlohmann::json json() const;
};

// One scripted answer.
struct Reply {
  Reply() = default;
  Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
        std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : status(status), body(std::move(body)), headers(std::move(headers)), delay(delay) {}

  int status = 200;
  std::string body;
  // Extra response headers, in order: {"Retry-After", "3"}, {"Content-Type", "text/html"}.
  std::vector<std::pair<std::string, std::string>> headers;
  // How long the server waits before answering; a server that stops meanwhile answers at once.
  std::chrono::milliseconds delay{0};
};

class FakeAPIServer;

// The replies for one method and path (and, optionally, query values). Made by
// FakeAPIServer::on, owned by the server, valid as long as it is. Every call returns the
// route, so calls chain:
//   server.on("GET", "/account")
//       .reply(429, R"({"detail":"Slow down."})").header("Retry-After", "2")
//       .reply(200, R"({"account":{}})");
//   server.on("GET", "/domains").reply(200, page({})).repeat();  // every request
class Route {
 public:
  // Adds a reply to the end of the sequence.
  Route& reply(int status, std::string body);
  Route& reply(Reply reply);
  // Adds a header to the reply added last.
  Route& header(std::string name, std::string value);
  // Makes the reply added last wait this long before it is sent.
  Route& delay(std::chrono::milliseconds delay);
  // Makes the reply added last answer every request from its turn on, instead of one; no
  // reply may follow it. For a route that a table of cases asks again and again.
  Route& repeat();
  // Computes the reply to every request from now on, in place of the sequence. Called on
  // the server's connection threads, possibly several at once.
  Route& handle(std::function<Reply(const RecordedRequest&)> handler);

 private:
  friend class FakeAPIServer;
  Route(FakeAPIServer& server, std::string method, std::string path,
        std::map<std::string, std::string> query);
  // The reply to the next request, or none when the script is used up. Called with the
  // server's lock held.
  std::optional<Reply> next();
  // What of the script no request has used, as lines for verify; none when all was used.
  std::vector<std::string> unused() const;

  FakeAPIServer& server_;
  std::string method_;
  std::string path_;
  std::map<std::string, std::string> query_;
  std::vector<Reply> replies_;
  std::function<Reply(const RecordedRequest&)> handler_;
  bool repeatLast_ = false;
  size_t answered_ = 0;  // requests answered since the script began
};

class FakeAPIServer {
 public:
  // Starts listening on 127.0.0.1 on a free port; requests can be sent as soon as it returns.
  FakeAPIServer();
  // Stops listening, ends the delays of replies under way, waits for the connection threads
  // and ends them.
  ~FakeAPIServer();
  FakeAPIServer(const FakeAPIServer&) = delete;
  FakeAPIServer& operator=(const FakeAPIServer&) = delete;

  // "http://127.0.0.1:PORT/v1", the value for ODX_API_URL.
  std::string baseURL() const;
  int port() const { return port_; }

  // The route for a method and a path without "/v1" (escapes as they will be sent, no query).
  // Each call starts the script of that method, path and query afresh: asking again drops
  // the replies and the handler given before (verify reports replies dropped unused) and
  // starts over at the first new reply. So a table-driven test can script each case on one
  // server.
  //   server.on("GET", "/account").reply(200, "{}");   // an earlier case, which used it
  //   server.on("GET", "/account").reply(500, "");     // from now on, only this
  Route& on(std::string_view method, std::string_view path);
  // The route that answers only requests that carry these query values.
  Route& on(std::string_view method, std::string_view path,
            std::map<std::string, std::string> query);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Only those with this method and path (as in RecordedRequest::path).
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  // Forgets the requests recorded so far (routes and their positions stay, and so does what
  // verify will report).
  void clearRequests();
  // Whether the script was kept to; else what went wrong, one problem a line.
  ::testing::AssertionResult verify() const;
  // How many TCP connections the server has accepted.
  int connectionCount() const { return connections_->load(); }

 private:
  friend class Route;
  class Listener;
  void serve(const RecordedRequest& request, Reply& reply);

  mutable std::mutex mutex_;  // guards routes_, their replies, requests_, problems_, stopping_
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<RecordedRequest> requests_;
  // Unexpected requests and replies dropped unused, as verify reports them.
  std::vector<std::string> problems_;
  std::shared_ptr<std::atomic<int>> connections_;
  bool stopping_ = false;
  std::condition_variable stoppingNow_;  // tells delayed replies that the server stops
  std::unique_ptr<Listener> listener_;
  int port_ = 0;
  std::thread thread_;
};

// A page of a list answer as the service writes it: the items, JSON texts, under "data"; then
// "has_more" false, or, with a next cursor, true and the cursor as "next_cursor".
std::string page(const std::vector<std::string>& items, std::string_view nextCursor = "");

}  // namespace odx::testlib
