#include "testlib/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

#include "testlib/http2_server.h"
#include "testlib/tls_server.h"

namespace odx::testlib {

namespace {

// A socket listening on 127.0.0.1 on a free port, with the given queue length.
int listenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error(std::strerror(err));
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string baseURLFor(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

// Whether the stop pipe has been written to, waiting up to timeout for it or for fd to have
// events.
bool stopping(int stop, int fd, short events, int timeoutMs) {
  pollfd fds[2] = {{stop, POLLIN, 0}, {fd, events, 0}};
  int count = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
  return count > 0 && (fds[0].revents & POLLIN) != 0;
}

}  // namespace

std::string rawAnswer(int status, std::string_view reason,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return bytes;
}

bool HostileServer::Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping(stop_, fd_, POLLOUT, -1)) return false;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HostileServer::Connection::pause(std::chrono::milliseconds time) {
  return !stopping(stop_, -1, 0, static_cast<int>(time.count()));
}

void HostileServer::Connection::reset() {
  reset_ = true;
}

HostileServer::Act HostileServer::silence() {
  return [](Connection& connection) {
    while (connection.pause(std::chrono::hours(1))) {
    }
  };
}

HostileServer::Act HostileServer::drip(std::string head, std::chrono::milliseconds interval) {
  return [head = std::move(head), interval](Connection& connection) {
    if (!connection.send(head)) return;
    while (connection.pause(interval) && connection.send("x")) {
    }
  };
}

HostileServer::Act HostileServer::reset() {
  return [](Connection& connection) { connection.reset(); };
}

HostileServer::Act HostileServer::answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& connection) { connection.send(bytes); };
}

HostileServer::Act HostileServer::stream(std::string head, std::string piece, size_t total) {
  return [head = std::move(head), piece = std::move(piece), total](Connection& connection) {
    if (!connection.send(head)) return;
    for (size_t sent = 0; total == 0 || sent < total; sent += piece.size()) {
      std::string_view next = piece;
      if (total != 0) next = next.substr(0, total - sent);
      if (!connection.send(next)) return;
    }
  };
}

HostileServer::HostileServer(Act act) : act_(std::move(act)) {
  start();
}

HostileServer::HostileServer(Http2Act act)
    : http2Act_(std::move(act)),
      tls_(std::make_unique<SelfSignedTLS>(std::vector<std::string>{"h2"})) {
  if (!tls_->ready()) throw std::runtime_error("no TLS for the HTTP/2 mode");
  start();
}

void HostileServer::start() {
  listener_ = listenOnLoopback(SOMAXCONN, port_);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
  (void)!::write(stopWrite_, "x", 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
    // A TLS write blocked on a client that reads no more returns once its socket is shut.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers) worker.join();
  ::close(listener_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

std::string HostileServer::baseURL() const {
  if (tls_) return "https://127.0.0.1:" + std::to_string(port_) + "/v1";
  return baseURLFor(port_);
}

const std::string& HostileServer::certificatePem() const {
  return tls_ ? tls_->certificatePem() : noCertificate_;
}

std::vector<std::string> HostileServer::requestHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void HostileServer::acceptLoop() {
  while (!stopping(stopRead_, listener_, POLLIN, -1)) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    std::lock_guard lock(mutex_);
    if (tls_) open_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileServer::serve(int fd) {
  if (tls_) {
    serveHttp2(fd);
    return;
  }
  Connection connection(fd, stopRead_);
  std::string head;
  char buffer[4096];
  size_t end;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (stopping(stopRead_, fd, POLLIN, -1)) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  if (end != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head.substr(0, end + 4));
    }
    act_(connection);
  }
  if (connection.reset_) {
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(fd);
}

// One HTTP/2 connection over TLS, driven by nghttp2's server side on the connection's own
// thread. What nghttp2 has to send is written at once and in whole, so that a raw frame written
// past it never lands inside one of its frames.
class HostileServer::Http2Connection {
 public:
  Http2Connection(TLSChannel& channel, int fd, int stop, HostileServer& server)
      : channel_(channel), fd_(fd), stop_(stop), server_(server) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    nghttp2_option* option;
    nghttp2_option_new(&option);
    // The window opens only as far as an act lets it: the acts that answer take in each
    // request's data at once, closedWindow never does.
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
  }
  ~Http2Connection() { nghttp2_session_del(session_); }
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Sends SETTINGS with these values: the first frame of the server's, which the other calls
  // send without values when no act did.
  bool settings(const std::vector<nghttp2_settings_entry>& entries) {
    settingsSent_ = true;
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries.data(), entries.size());
    return exchange();
  }

  bool ping() {
    if (!begin()) return false;
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    return exchange();
  }

  // The next request whose every frame has come; none when the client has gone or the server
  // is stopping.
  std::optional<Http2Request> nextRequest() {
    if (!begin()) return std::nullopt;
    while (complete_.empty()) {
      if (!waitAndRead()) return std::nullopt;
    }
    int32_t id = complete_.front();
    complete_.pop_front();
    Http2Request request = streams_[id].request;
    {
      std::lock_guard lock(server_.mutex_);
      server_.heads_.push_back(request.method + " " + request.path);
    }
    return request;
  }

  bool answer(int32_t stream, int status, std::string body) {
    auto found = streams_.find(stream);
    if (found == streams_.end()) return exchange();
    found->second.reply = std::move(body);
    submitJsonAnswer(session_, stream, status, found->second.reply.size(), readBody);
    return exchange();
  }

  bool reset(int32_t stream, uint32_t errorCode) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, errorCode);
    return exchange();
  }

  // GOAWAY naming lastStream as the last one the server takes.
  bool goAway(int32_t lastStream) {
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, lastStream, NGHTTP2_NO_ERROR, nullptr, 0);
    return exchange();
  }

  // One frame written as it is, past nghttp2.
  bool rawFrame(uint8_t type, uint8_t flags, int32_t stream, std::string_view payload) {
    return rawFrames(frameBytes(Http2Frame{type, flags, stream, std::string(payload)}));
  }

  // Frames, whole, written as they are, past nghttp2.
  bool rawFrames(std::string_view frames) {
    // What nghttp2 would send meanwhile waits: a frame between a header block's frames would
    // break the block.
    return begin() && write(frames) && drain();
  }

  // A frame's bytes: its header of nine bytes, then its payload.
  static std::string frameBytes(const Http2Frame& frame) {
    std::string bytes;
    const size_t length = frame.payload.size();
    bytes += static_cast<char>(length >> 16);
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length);
    bytes += static_cast<char>(frame.type);
    bytes += static_cast<char>(frame.flags);
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((frame.stream >> shift) & 0xff);
    bytes += frame.payload;
    return bytes;
  }

  // Reads what the client sends, answering nothing, until it goes or the server stops.
  void hold() {
    if (!begin()) return;
    while (waitAndRead()) {
    }
  }

  // Lets the client send more of a request's data: what an act that answers does with it.
  void takeIn(int32_t stream, size_t bytes) { nghttp2_session_consume(session_, stream, bytes); }

 private:
  struct Stream {
    Http2Request request;
    std::string reply;
    size_t sent = 0;
  };

  bool begin() { return settingsSent_ || settings({}); }

  bool stopping() const {
    pollfd stop{stop_, POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
  }

  bool write(std::string_view bytes) { return !stopping() && channel_.writeAll(bytes); }

  // Writes what nghttp2 has to send, reads what has come without waiting, and writes what
  // that asks for.
  bool exchange() { return flush() && drain() && flush(); }

  // Reads what has come, without waiting for more.
  bool drain() {
    while (readable(0)) {
      if (!readSome()) return false;
    }
    return !stopping();
  }

  bool flush() {
    std::optional<std::string> out = framesToSend(session_);
    return out && (out->empty() || write(*out));
  }

  // Whether the client's bytes wait to be read, within timeoutMs (-1: until they do); false
  // also when the server is stopping.
  bool readable(int timeoutMs) {
    if (stopping()) return false;
    if (SSL_pending(ssl()) > 0) return true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    return ::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) == 0;
  }

  bool readSome() {
    char chunk[16384];
    size_t got = channel_.read(chunk, sizeof chunk);
    if (got == 0) return false;
    return nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(chunk), got) >= 0;
  }

  bool waitAndRead() { return readable(-1) && readSome() && flush(); }

  SSL* ssl() const { return channel_.ssl(); }

  static ssize_t readBody(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length,
                          uint32_t* flags, nghttp2_data_source*, void* self) {
    auto& streams = static_cast<Http2Connection*>(self)->streams_;
    auto found = streams.find(id);
    if (found == streams.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = found->second;
    return nextBodyPiece(stream.reply, stream.sent, buffer, length, flags);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto& connection = *static_cast<Http2Connection*>(self);
      connection.streams_[frame->hd.stream_id].request.stream = frame->hd.stream_id;
    }
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* self) {
    auto& streams = static_cast<Http2Connection*>(self)->streams_;
    auto found = streams.find(frame->hd.stream_id);
    if (found != streams.end()) {
      Http2Request& request = found->second.request;
      keepRequestLine(name, nameLength, value, valueLength, request.method, request.path);
    }
    return 0;
  }

  static int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length,
                    void* self) {
    auto& streams = static_cast<Http2Connection*>(self)->streams_;
    auto found = streams.find(id);
    if (found != streams.end())
      found->second.request.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& connection = *static_cast<Http2Connection*>(self);
    bool request = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) &&
        connection.streams_.contains(frame->hd.stream_id)) {
      connection.complete_.push_back(frame->hd.stream_id);
    }
    return 0;
  }

  static int onStreamClose(nghttp2_session*, int32_t id, uint32_t, void* self) {
    static_cast<Http2Connection*>(self)->streams_.erase(id);
    return 0;
  }

  TLSChannel& channel_;
  int fd_;
  int stop_;
  HostileServer& server_;
  nghttp2_session* session_ = nullptr;
  bool settingsSent_ = false;
  std::map<int32_t, Stream> streams_;
  std::deque<int32_t> complete_;  // requests whose every frame has come, not yet taken
};

namespace {

// What acts answer when they answer: the request's data taken in, then the handler's reply.
bool answerWith(HostileServer::Http2Connection& connection,
                const HostileServer::Http2Handler& handler,
                const HostileServer::Http2Request& request) {
  connection.takeIn(request.stream, request.body.size());
  auto [status, body] = handler(request);
  return connection.answer(request.stream, status, std::move(body));
}

// HPACK: an integer with an N-bit prefix (RFC 7541, 5.1), after the prefix's own bits.
void appendHpackInteger(std::string& out, uint8_t prefixBits, int bits, size_t value) {
  const size_t limit = (1u << bits) - 1;
  if (value < limit) {
    out += static_cast<char>(prefixBits | value);
    return;
  }
  out += static_cast<char>(prefixBits | limit);
  for (value -= limit; value >= 128; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
}

// HPACK: a header written out, without indexing, with a new name (RFC 7541, 6.2.2).
std::string literalHeader(std::string_view name, std::string_view value) {
  std::string out(1, '\0');
  appendHpackInteger(out, 0, 7, name.size());
  out += name;
  appendHpackInteger(out, 0, 7, value.size());
  out += value;
  return out;
}

// ":status: 200" from the static table.
constexpr char kStatus200 = static_cast<char>(0x88);

}  // namespace

HostileServer::Http2Act HostileServer::serve(Http2Handler handler) {
  return [handler = std::move(handler)](Http2Connection& connection) {
    while (auto request = connection.nextRequest()) {
      if (!answerWith(connection, handler, *request)) return;
    }
  };
}

HostileServer::Http2Act HostileServer::flood(uint8_t frameType) {
  return [frameType](Http2Connection& connection) {
    for (;;) {
      bool sent = frameType == NGHTTP2_PING ? connection.ping() : connection.settings({});
      if (!sent) return;
    }
  };
}

HostileServer::Http2Act HostileServer::floodOf(Http2Frame frame, FloodStart start) {
  return [frame = std::move(frame), start](Http2Connection& connection) {
    auto request = connection.nextRequest();
    if (!request) return;
    if (start == FloodStart::afterTheHeaders &&
        !connection.rawFrame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, request->stream,
                             std::string(1, kStatus200))) {
      return;
    }
    if (start == FloodStart::atTheNextPage) {
      if (!connection.answer(request->stream, 200,
                             R"({"data":[],"has_more":true,"next_cursor":"next"})") ||
          !connection.nextRequest()) {
        return;
      }
    }
    // About a TLS record's worth of frames.
    const std::string one = Http2Connection::frameBytes(frame);
    std::string frames;
    while (frames.size() + one.size() <= 16000) frames += one;
    while (connection.rawFrames(frames)) {
    }
  };
}

HostileServer::Http2Act HostileServer::endlessHeaders(bool empty) {
  return [empty](Http2Connection& connection) {
    auto request = connection.nextRequest();
    if (!request) return;
    if (!connection.rawFrame(NGHTTP2_HEADERS, NGHTTP2_FLAG_NONE, request->stream,
                             std::string(1, kStatus200))) {
      return;
    }
    const std::string filler = empty ? "" : literalHeader("x-filler", std::string(1000, 'f'));
    while (connection.rawFrame(NGHTTP2_CONTINUATION, NGHTTP2_FLAG_NONE, request->stream, filler)) {
    }
  };
}

HostileServer::Http2Act HostileServer::headerBomb(size_t expandedBytes) {
  return [expandedBytes](Http2Connection& connection) {
    // One header of 4000 bytes enters the client's table (literal with incremental indexing,
    // 6.2.1) as entry 62, the first after the static table; each byte 0xbe after it names the
    // entry again (6.1).
    const std::string value(4000, 'b');
    std::string block(1, kStatus200);
    block += static_cast<char>(0x40);
    appendHpackInteger(block, 0, 7, 6);
    block += "x-bomb";
    appendHpackInteger(block, 0, 7, value.size());
    block += value;
    block.append(std::min<size_t>(expandedBytes / value.size(), 16384 - block.size()),
                 static_cast<char>(0xbe));
    while (auto request = connection.nextRequest()) {
      if (!connection.rawFrame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM,
                               request->stream, block)) {
        return;
      }
    }
  };
}

HostileServer::Http2Act HostileServer::resetStreams(uint32_t errorCode) {
  return [errorCode](Http2Connection& connection) {
    while (auto request = connection.nextRequest()) {
      if (!connection.reset(request->stream, errorCode)) return;
    }
  };
}

HostileServer::Http2Act HostileServer::closedWindow() {
  return [](Http2Connection& connection) {
    if (!connection.settings({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}})) return;
    connection.hold();
  };
}

HostileServer::Http2Act HostileServer::goAwayAfter(int answered, Http2Handler handler) {
  auto goneAway = std::make_shared<std::atomic<bool>>(false);
  return [answered, goneAway, handler = std::move(handler)](Http2Connection& connection) {
    int count = 0;
    while (auto request = connection.nextRequest()) {
      if (!answerWith(connection, handler, *request)) return;
      if (++count == answered && !goneAway->exchange(true)) {
        // The connection stays open until the client, done with the streams answered, closes
        // it: one closed at once could lose the GOAWAY to the reset of what is left unread.
        if (connection.goAway(request->stream)) connection.hold();
        return;
      }
    }
  };
}

void HostileServer::serveHttp2(int fd) {
  // A client gone mid-write makes the write fail instead of ending the process: TLS writes
  // cannot ask the system to hold back the signal as plain sends can.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_->context()), SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
      TLSChannel channel(fd, ssl.get());
      Http2Connection connection(channel, fd, stopRead_, *this);
      http2Act_(connection);
    }
  }
  {
    std::lock_guard lock(mutex_);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
  }
  ::close(fd);
}

UnacceptingListener::UnacceptingListener() {
  // Linux queues one connection more than the backlog asks for; further attempts go
  // unanswered. Connections are made until one is left waiting.
  listener_ = listenOnLoopback(0, port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  for (int attempt = 0; attempt < 8 && !ready_; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    fillers_.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd connecting{fd, POLLOUT, 0};
    // A queued connection completes at once on loopback; one that is not queued never does.
    ready_ = ::poll(&connecting, 1, 200) == 0;
  }
}

UnacceptingListener::~UnacceptingListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

std::string UnacceptingListener::baseURL() const {
  return baseURLFor(port_);
}

}  // namespace odx::testlib
