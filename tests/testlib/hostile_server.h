// Servers that misbehave on purpose, for tests of how a client survives them: one that never
// answers, one that drips its answer a byte at a time, one that resets the connection, one
// whose answer is oversized or never ends, one that sends any bytes at all (hostile text in the
// status line, the headers or the body), and a listener that never accepts a connection.
// Include it as "testlib/hostile_server.h"; it is part of odx_testsupport.
//
//   odx::testlib::HostileServer server(odx::testlib::HostileServer::silence());
//   setenv("ODX_API_URL", server.baseURL().c_str(), 1);
//   ... a request now waits for an answer that never comes ...
//
// Each connection is served on a thread of its own, so that a stalling connection holds up no
// other. Once a request's head (everything up to its blank line) has arrived, the server does
// what it was made to do; a request body is not waited for. The destructor ends every act at
// once, also the ones that would go on for ever, closes every connection and joins the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace odx::testlib {

// Text a hostile service could put anywhere: an escape sequence that sets the window title,
// one that clears the screen, a carriage return that lets later text overwrite a line, a
// right-to-left override, a C1 control and DEL.
inline constexpr std::string_view hostileText =
    "\x1b]0;owned\x07\x1b[2J\r\xe2\x80\xae"
    "evil\xc2\x9b"
    "31m\x7f";

// "HTTP/1.1 <status> <reason>", the headers in order, Content-Length, a blank line and the
// body: an answer as raw bytes, for HostileServer::answer.
std::string rawAnswer(int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body);

class HostileServer {
 public:
  // One accepted connection, as an act sees it.
  class Connection {
   public:
    // Sends all the bytes; false when the client has gone or the server is stopping.
    bool send(std::string_view bytes);
    // Waits this long; false when the server is stopping first.
    bool pause(std::chrono::milliseconds time);
    // Ends the connection with a reset instead of an orderly close.
    void reset();

   private:
    friend class HostileServer;
    Connection(int fd, int stop) : fd_(fd), stop_(stop) {}
    int fd_;
    int stop_;
    bool reset_ = false;
  };

  // What the server does on a connection whose request head has arrived.
  using Act = std::function<void(Connection&)>;

  // Never answers: holds the connection open until the server goes.
  static Act silence();
  // Sends head, then one byte of filler every interval, for ever.
  static Act drip(std::string head, std::chrono::milliseconds interval);
  // Resets the connection without a word.
  static Act reset();
  // Sends these bytes and closes the connection.
  static Act answer(std::string bytes);
  // Sends head, then piece after piece as fast as the client reads, until total bytes of
  // pieces have gone (0: for ever), then closes.
  static Act stream(std::string head, std::string piece, size_t total = 0);

  // Listens on 127.0.0.1 on a free port.
  explicit HostileServer(Act act);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/v1".
  std::string baseURL() const;
  // Connections accepted so far.
  int connectionCount() const { return accepted_.load(); }
  // The request heads received so far, in arrival order.
  std::vector<std::string> requestHeads() const;

 private:
  void acceptLoop();
  void serve(int fd);

  Act act_;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;  // guards heads_ and workers_
  std::vector<std::string> heads_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A listening socket that never accepts: its queue of pending connections is full from the
// start, so a client's attempt to connect goes unanswered until the client gives up.
class UnacceptingListener {
 public:
  UnacceptingListener();
  ~UnacceptingListener();
  UnacceptingListener(const UnacceptingListener&) = delete;
  UnacceptingListener& operator=(const UnacceptingListener&) = delete;

  // False when the queue could not be filled, so the test cannot be made on this system.
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string baseURL() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  bool ready_ = false;
  std::vector<int> fillers_;
};

}  // namespace odx::testlib
