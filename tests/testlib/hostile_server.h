// Servers that misbehave on purpose, for tests of how a client survives them: one that never
// answers, one that drips its answer a byte at a time, one that resets the connection, one
// whose answer is oversized or never ends, one that sends any bytes at all (hostile text in the
// status line, the headers or the body), and a listener that never accepts a connection. In its
// HTTP/2 mode the server misbehaves at the level of frames: floods of SETTINGS or PING frames, or
// of any frame written as it is, header blocks that never end or that expand past any limit,
// streams reset as they open, a window that never opens, a GOAWAY amid many requests.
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
//
// The HTTP/2 mode speaks TLS, offering "h2" alone, with a certificate for 127.0.0.1 that signs
// itself (a client trusts certificatePem()); nghttp2's server side reads the client's frames,
// and an act (Http2Act) decides what goes back, through nghttp2 or as raw frames past it:
//
//   odx::testlib::HostileServer server(odx::testlib::HostileServer::flood(NGHTTP2_PING));
//   ... trust server.certificatePem(), point ODX_API_URL at server.baseURL() ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace odx::testlib {

class SelfSignedTLS;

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

  // One HTTP/2 connection, as an act of the HTTP/2 mode sees it. Each call first sends the
  // server's SETTINGS when no SETTINGS went out yet, and reads what the client has sent
  // meanwhile without waiting for more. Calls that send return false when the client has gone
  // or the server is stopping.
  class Http2Connection;

  // A request whose every frame has come.
  struct Http2Request {
    int32_t stream = 0;
    std::string method;
    std::string path;  // as sent: "/v1/domains?limit=250"
    std::string body;
  };
  // A sound server's answer to a request: its status and JSON body.
  using Http2Handler = std::function<std::pair<int, std::string>(const Http2Request&)>;
  // What the server does on an HTTP/2 connection once TLS is in place.
  using Http2Act = std::function<void(Http2Connection&)>;

  // Answers every request with the handler, as a sound server would.
  static Http2Act serve(Http2Handler handler);
  // Sends frames of the type (NGHTTP2_SETTINGS or NGHTTP2_PING) through nghttp2 as fast as
  // the client takes them, for ever, and answers nothing.
  static Http2Act flood(uint8_t frameType);

  // A frame as it goes on the wire, past nghttp2 (RFC 9113, 4.1).
  struct Http2Frame {
    uint8_t type;
    uint8_t flags;
    int32_t stream;
    std::string payload;
  };
  // When a flood of raw frames begins.
  enum class FloodStart {
    // Once the first request (stream 1) has come; it is never answered.
    atTheRequest,
    // Once the first request has come and the headers of its answer, status 200, have gone;
    // nothing of its body follows.
    afterTheHeaders,
    // Once the second request (stream 3) has come, the first answered with an empty page of a
    // list on which more follow; the second is never answered.
    atTheNextPage,
  };
  // Sends the frame again and again, hundreds of copies to a write, as fast as the client takes
  // them, for ever: a client that takes in a frame faster than a server copies it is yet to be
  // built. Frames that ask for an answer (a PING without its ACK, SETTINGS) belong to flood.
  static Http2Act floodOf(Http2Frame frame, FloodStart start);
  // Answers the first request with a header block that never ends: HEADERS without its end,
  // then CONTINUATION frames for ever, each carrying a header of about a kilobyte or, when
  // empty is set, nothing at all.
  static Http2Act endlessHeaders(bool empty);
  // Answers every request with one HEADERS frame of about 16 KB whose HPACK coding refers
  // again and again to one large header in the client's table: its headers come to about
  // expandedBytes.
  static Http2Act headerBomb(size_t expandedBytes);
  // Resets every stream with the error code (such as NGHTTP2_REFUSED_STREAM) as soon as its
  // request has come.
  static Http2Act resetStreams(uint32_t errorCode);
  // Gives every stream an initial window of 0 and never opens it (no WINDOW_UPDATE), so that
  // a request body can never be sent; answers nothing.
  static Http2Act closedWindow();
  // As serve, but the first connection that has answered this many requests sends GOAWAY,
  // naming the last one answered, and closes: the client must send the rest again elsewhere.
  static Http2Act goAwayAfter(int answered, Http2Handler handler);

  // Listens on 127.0.0.1 on a free port.
  explicit HostileServer(Act act);
  // The HTTP/2 mode: listens on 127.0.0.1 on a free port, for TLS.
  explicit HostileServer(Http2Act act);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/v1", or "https://..." in the HTTP/2 mode.
  std::string baseURL() const;
  // The HTTP/2 mode's certificate, PEM-encoded; empty in the other mode.
  const std::string& certificatePem() const;
  // Connections accepted so far.
  int connectionCount() const { return accepted_.load(); }
  // The request heads received so far, in arrival order; in the HTTP/2 mode, each request's
  // method and path as "GET /v1/domains".
  std::vector<std::string> requestHeads() const;

 private:
  void start();
  void acceptLoop();
  void serve(int fd);
  void serveHttp2(int fd);

  Act act_;
  Http2Act http2Act_;
  std::unique_ptr<SelfSignedTLS> tls_;
  std::string noCertificate_;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;  // guards heads_, workers_ and open_
  std::vector<std::string> heads_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;  // the HTTP/2 connections' sockets, shut down when the server stops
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
