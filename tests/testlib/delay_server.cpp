/*
 * Runs an HTTPS server on the loopback address that answers each request a set delay after it
 * arrived, over HTTP/1.1 or HTTP/2 as TLS negotiates. An acceptor thread queues new sockets, and
 * each worker thread takes one and serves it to its end; more workers start when too few are idle.
 * A mutex guards the queue, the set of sockets being served and the idle count. Replies come from
 * the caller's handler, which runs on the workers and may be called by several at once.
 */
#include "testlib/delay_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/ascii.h"
#include "support/http_status.h"
#include "testlib/http2_server.h"
#include "testlib/tls_server.h"

namespace odx::testlib {

namespace {

using Clock = std::chrono::steady_clock;

// One HTTP/1.1 request head: the request line and the few header fields this server reads.
struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> fields;  // lower-case names

  // An absent field reads like one sent with an empty value.
  std::string field(const std::string& name) const {
    auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
  }
};

// Takes a head without its closing blank line. "GET /a HTTP/1.1" gives GET and /a; the version is
// not checked. Lines without a colon are skipped, and a repeated field keeps its last value.
std::optional<RequestHead> parseHead(std::string_view head) {
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  size_t firstBlank = requestLine.find(' ');
  // With no first blank, npos + 1 wraps to 0 and this searches from the start; the check below
  // still rejects the line.
  size_t secondBlank = requestLine.find(' ', firstBlank + 1);
  if (firstBlank == std::string_view::npos || secondBlank == std::string_view::npos) {
    return std::nullopt;
  }
  RequestHead parsed;
  parsed.method = requestLine.substr(0, firstBlank);
  parsed.target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    parsed.fields[lowerASCII(line.substr(0, colon))] = value;
  }
  return parsed;
}

}  // namespace

// Owns the sockets, the threads and the TLS context. Its public part is also what an HTTP/2
// connection uses to get replies, the delay and the stream limit.
class DelayServer::Impl {
 public:
  // When a setup step fails, the constructor returns early with port_ still 0 and no thread
  // started.
  Impl(Handler handler, DelayServerOptions options)
      : handler_(std::move(handler)),
        options_(options),
        tls_(options.http2 ? std::vector<std::string>{"h2", "http/1.1"}
                           : std::vector<std::string>{"http/1.1"}) {
    if (!tls_.ready()) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, so the system picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A burst of a thousand connects needs a long queue of pending connections.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    for (size_t i = 0; i < options_.prestartedThreads; ++i) startWorker();
    acceptor_ = std::thread([this] { accept(); });
  }

  // The order matters. Shutting down the listener ends the acceptor, and once that is joined no
  // new socket or worker can appear. Workers blocked on a connection are then released by shutting
  // it down, and idle ones by the notification. An HTTP/1.1 delay already running is waited out.
  ~Impl() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      // Shut down but not closed, because the worker serving the socket still uses the descriptor
      // and closes it itself.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    if (listener_ >= 0) ::close(listener_);
  }

  int port() const { return port_; }
  const std::string& certificatePem() const { return tls_.certificatePem(); }
  // Atomic because server threads count while other threads may read, without mutex_.
  std::atomic<long> connectionsAccepted = 0;
  std::atomic<long> requestsServed = 0;

  DelayReply answer(std::string_view method, std::string_view target) {
    ++requestsServed;
    return handler_(method, target);
  }
  std::chrono::milliseconds delay() const { return options_.delay; }
  uint32_t maxStreams() const { return options_.maxStreams; }

 private:
  void accept() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors, the connection stays pending and accept would fail again at once;
          // the pause avoids a busy loop until one is freed.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;  // the listening socket was shut down
      }
      // Small writes go out at once instead of being held back to be merged, which could add to
      // the measured delay.
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++connectionsAccepted;
      std::lock_guard lock(mutex_);
      waiting_.push_back(fd);
      // A worker that is notified but not yet running still counts as idle, and its socket is
      // still queued, so the two numbers match up. With one idle worker and two queued sockets, 1
      // < 2 starts another. New threads count only once they wait, so a burst may start more than
      // it needs.
      if (idle_ < waiting_.size()) startWorker();
      ready_.notify_one();
    }
  }

  void startWorker() {  // with mutex_ held, or before the acceptor starts
    threads_.emplace_back([this] { work(); });
  }

  void work() {
    // A client gone mid-answer makes the write fail instead of ending the process: TLS writes
    // cannot ask the system to hold back the signal as plain sends can.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // The mask belongs to this thread alone, so each worker sets its own.
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      // The condition is checked before sleeping, so a socket queued before this worker got here
      // is not missed.
      ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (stopping_) break;
      int fd = waiting_.front();
      waiting_.pop_front();
      open_.insert(fd);
      // Serving can last as long as the connection, so holding the lock would stall the acceptor
      // and the other workers.
      lock.unlock();
      serve(fd);
      lock.lock();
      // Removed under the lock before it is closed; otherwise the destructor could shut down a
      // number the system had already given to another socket.
      open_.erase(fd);
      ::close(fd);
    }
    // Reached only when stopping: the first worker here closes the sockets nobody served, and
    // later ones find the queue empty.
    for (int fd : waiting_) ::close(fd);
    waiting_.clear();
  }

  void serve(int fd);
  void serveHttp1(TLSChannel& channel);

  Handler handler_;
  DelayServerOptions options_;
  SelfSignedTLS tls_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Accepted sockets that no worker has taken yet, oldest first.
  std::deque<int> waiting_;
  // Sockets being served, kept so that the destructor can shut them down.
  std::set<int> open_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {

// One HTTP/2 connection: each stream is answered the server's delay after the end of its
// request, in the order those delays end.
class Http2Connection {
 public:
  Http2Connection(TLSChannel& channel, DelayServer::Impl& server)
      : channel_(channel), server_(server) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    // The session hands this back to the static callbacks, so the object must stay at its address.
    // It keeps its own copy of the callback table, which can be deleted right after.
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
  }
  ~Http2Connection() { nghttp2_session_del(session_); }
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // One thread handles all streams: each turn submits the replies that are due, sends what is
  // queued, then waits for input or the next due time. Delays of different streams thus overlap
  // without further threads.
  void serve() {
    nghttp2_settings_entry ours[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.maxStreams()}};
    // This only queues the settings; the first flush in the loop sends them.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, ours, 1);
    char chunk[16384];
    for (;;) {
      answerDue();
      if (!flush()) return;
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) return;
      // To the nanosecond: a wait rounded up to whole milliseconds would lengthen every
      // round trip beyond the delay being measured.
      timespec timeout{};
      // Stays null while no reply is pending, as there is then no moment to wake up for.
      timespec* until = nullptr;
      if (!due_.empty()) {
        // The first entry is the earliest. A time already past gives zero instead of a negative
        // wait; 1.5 seconds splits into 1 and 500000000.
        auto wait = std::max(due_.begin()->first - Clock::now(), Clock::duration::zero());
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        until = &timeout;
      }
      // Without input, go round again to send what has come due.
      if (!channel_.waitReadable(until)) continue;
      size_t got = channel_.read(chunk, sizeof chunk);
      if (got == 0) return;
      if (!receive(std::string_view(chunk, got))) return;
    }
  }

 private:
  struct Stream {
    std::string method;
    std::string path;
    DelayReply reply;
    size_t sent = 0;
  };

  bool receive(std::string_view data) {
    return nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data.data()),
                                    data.size()) >= 0;
  }

  bool flush() {
    std::optional<std::string> out = framesToSend(session_);
    // No value ends the connection, while an empty string just means there is nothing to write.
    return out && (out->empty() || channel_.writeAll(*out));
  }

  void answerDue() {
    auto now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      int32_t id = due_.begin()->second;
      due_.erase(due_.begin());
      auto found = streams_.find(id);
      // The stream may have closed during its delay; onStreamClose then removed it but left its
      // entry in due_.
      if (found == streams_.end()) continue;
      const DelayReply& reply = found->second.reply;
      // Only the size is given here; readBody fetches the bytes later from the stored stream.
      submitJsonAnswer(session_, id, reply.status, reply.body.size(), readBody);
    }
  }

  static ssize_t readBody(nghttp2_session*, int32_t id, uint8_t* buffer, size_t length,
                          uint32_t* flags, nghttp2_data_source*, void* self) {
    auto& connection = *static_cast<Http2Connection*>(self);
    auto found = connection.streams_.find(id);
    // This error ends the one stream and leaves the connection running.
    if (found == connection.streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    Stream& stream = found->second;
    return nextBodyPiece(stream.reply.body, stream.sent, buffer, length, flags);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    // Trailers arrive as headers of another category and must not reset the stored request.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      static_cast<Http2Connection*>(self)->streams_[frame->hd.stream_id] = Stream{};
    }
    return 0;
  }

  static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t nameLength, const uint8_t* value, size_t valueLength, uint8_t,
                      void* self) {
    auto& streams = static_cast<Http2Connection*>(self)->streams_;
    auto found = streams.find(frame->hd.stream_id);
    if (found != streams.end()) {
      keepRequestLine(name, nameLength, value, valueLength, found->second.method,
                      found->second.path);
    }
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& connection = *static_cast<Http2Connection*>(self);
    // The end flag sits on the headers when there is no body, else on the last data frame.
    bool request = frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA;
    if (request && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      connection.accept(frame->hd.stream_id);
    }
    return 0;
  }

  // The answer is made at once and sent when its delay has passed, so that making it does
  // not lengthen the round trip.
  void accept(int32_t id) {
    auto found = streams_.find(id);
    if (found == streams_.end()) return;
    auto arrived = Clock::now();
    found->second.reply = server_.answer(found->second.method, found->second.path);
    // Counted from arrival: with a 50 ms delay, a handler that takes 10 ms still gives a reply due
    // at 50 ms, not 60.
    due_.emplace(arrived + server_.delay(), id);
  }

  static int onStreamClose(nghttp2_session*, int32_t id, uint32_t, void* self) {
    static_cast<Http2Connection*>(self)->streams_.erase(id);
    return 0;
  }

  TLSChannel& channel_;
  DelayServer::Impl& server_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Stream> streams_;
  // A multimap, since several streams may fall due at the same instant.
  std::multimap<Clock::time_point, int32_t> due_;
};

}  // namespace

// Serves one connection until the client closes it or sends something unreadable.
void DelayServer::Impl::serve(int fd) {
  // Freed on every return path. SSL_set_fd does not pass on ownership of the descriptor, so work
  // still closes it.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.context()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  TLSChannel channel(fd, ssl.get());
  if (channel.protocol() == "h2") {
    Http2Connection(channel, *this).serve();
  } else {
    serveHttp1(channel);
  }
  SSL_shutdown(ssl.get());
}

// Answers requests strictly one after another. Bytes read past a head stay in the buffer, so a
// request sent early is found on the next turn.
void DelayServer::Impl::serveHttp1(TLSChannel& channel) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Tested before each read, so the buffer can pass the limit by up to one chunk before the
      // connection is dropped.
      if (buffer.size() > 65536) return;
      size_t got = channel.read(chunk, sizeof chunk);
      if (got == 0) return;
      buffer.append(chunk, got);
    }
    auto head = parseHead(std::string_view(buffer.data(), end));
    if (!head) return;
    // Requests here carry no body; one that does is not ours to serve.
    if (std::string length = head->field("content-length"); !length.empty() && length != "0") {
      return;
    }
    // Fixed before the handler runs, so its time counts as part of the delay.
    auto due = Clock::now() + delay();
    DelayReply reply = answer(head->method, head->target);
    std::this_thread::sleep_until(due);
    std::string response = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        reply.status, statusText(reply.status), reply.body.size(), reply.body);
    if (!channel.writeAll(response)) return;
    // Drops the head and the four bytes of its closing blank line.
    buffer.erase(0, end + 4);
  }
}

DelayServer::DelayServer(Handler handler, DelayServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

// Defined here, where Impl is complete, because unique_ptr needs the whole type to delete it.
DelayServer::~DelayServer() = default;

int DelayServer::port() const {
  return impl_->port();
}
const std::string& DelayServer::certificatePem() const {
  return impl_->certificatePem();
}
long DelayServer::connectionsAccepted() const {
  return impl_->connectionsAccepted;
}
long DelayServer::requestsServed() const {
  return impl_->requestsServed;
}

}  // namespace odx::testlib
