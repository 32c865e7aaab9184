#include "testlib/delay_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/ascii.h"
#include "support/http_status.h"

namespace odx::testlib {

namespace {

using Clock = std::chrono::steady_clock;

// One HTTP/1.1 request head: the request line and the few header fields this server reads.
struct RequestHead {
  std::string method;
  std::string target;
  std::map<std::string, std::string> fields;  // lower-case names

  std::string field(const std::string& name) const {
    auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
  }
};

std::optional<RequestHead> parseHead(std::string_view head) {
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  size_t firstBlank = requestLine.find(' ');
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

// One accepted connection, read and written through TLS.
class Channel {
 public:
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Up to size bytes; 0 when the connection has ended or failed.
  size_t read(char* data, size_t size) {
    int got = SSL_read(ssl_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      int size = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
      int sent = SSL_write(ssl_, data.data(), size);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Whether there is something to read before the time is up (nullptr: no limit); false on
  // a timeout.
  bool waitReadable(const timespec* timeout) {
    if (SSL_pending(ssl_) > 0) return true;
    pollfd readable{fd_, POLLIN, 0};
    for (;;) {
      int ready = ::ppoll(&readable, 1, timeout, nullptr);
      if (ready >= 0) return ready > 0;
      if (errno != EINTR) return true;  // the read that follows reports the failure
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

class DelayServer::Impl {
 public:
  Impl(Handler handler, DelayServerOptions options)
      : handler_(std::move(handler)), options_(options) {
    if (!makeTLS()) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

  ~Impl() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(tls_);
  }

  int port() const { return port_; }
  const std::string& certificatePem() const { return certificatePem_; }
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
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;  // the listening socket was shut down
      }
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ++connectionsAccepted;
      std::lock_guard lock(mutex_);
      waiting_.push_back(fd);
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
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      --idle_;
      if (stopping_) break;
      int fd = waiting_.front();
      waiting_.pop_front();
      open_.insert(fd);
      lock.unlock();
      serve(fd);
      lock.lock();
      open_.erase(fd);
      ::close(fd);
    }
    for (int fd : waiting_) ::close(fd);
    waiting_.clear();
  }

  // A key and a certificate for 127.0.0.1 that signs itself, and the TLS set-up offering
  // HTTP/2 and HTTP/1.1, or HTTP/1.1 alone.
  bool makeTLS() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) return false;
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      if (extension == nullptr) return false;
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    }
    if (X509_sign(cert, key.get(), EVP_sha256()) == 0) return false;

    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    if (!pem || PEM_write_bio_X509(pem.get(), cert) != 1) return false;
    char* text = nullptr;
    long length = BIO_get_mem_data(pem.get(), &text);
    certificatePem_.assign(text, static_cast<size_t>(length));

    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr || SSL_CTX_use_certificate(tls_, cert) != 1 ||
        SSL_CTX_use_PrivateKey(tls_, key.get()) != 1) {
      return false;
    }
    SSL_CTX_set_alpn_select_cb(tls_, selectProtocol, this);
    return true;
  }

  static int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                            const unsigned char* offered, unsigned int offeredLength, void* self) {
    static const unsigned char both[] = "\x02h2\x08http/1.1";
    static const unsigned char http1[] = "\x08http/1.1";
    bool http2 = static_cast<Impl*>(self)->options_.http2;
    const unsigned char* ours = http2 ? both : http1;
    unsigned int oursLength = http2 ? sizeof both - 1 : sizeof http1 - 1;
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, ours, oursLength, offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED) {
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
  }

  void serve(int fd);
  void serveHttp1(Channel& channel);

  Handler handler_;
  DelayServerOptions options_;
  SSL_CTX* tls_ = nullptr;
  std::string certificatePem_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> waiting_;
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
  Http2Connection(Channel& channel, DelayServer::Impl& server)
      : channel_(channel), server_(server) {
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, onStreamClose);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
  }
  ~Http2Connection() { nghttp2_session_del(session_); }
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  void serve() {
    nghttp2_settings_entry ours[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server_.maxStreams()}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, ours, 1);
    char chunk[16384];
    for (;;) {
      answerDue();
      if (!flush()) return;
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) return;
      // To the nanosecond: a wait rounded up to whole milliseconds would lengthen every
      // round trip beyond the delay being measured.
      timespec timeout{};
      timespec* until = nullptr;
      if (!due_.empty()) {
        auto wait = std::max(due_.begin()->first - Clock::now(), Clock::duration::zero());
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
        timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        until = &timeout;
      }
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
    std::string out;
    for (;;) {
      const uint8_t* data;
      ssize_t length = nghttp2_session_mem_send(session_, &data);
      if (length < 0) return false;
      if (length == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    return out.empty() || channel_.writeAll(out);
  }

  void answerDue() {
    auto now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
      int32_t id = due_.begin()->second;
      due_.erase(due_.begin());
      auto found = streams_.find(id);
      if (found == streams_.end()) continue;
      Stream& stream = found->second;
      std::string status = std::to_string(stream.reply.status);
      std::string length = std::to_string(stream.reply.body.size());
      auto field = [](std::string_view name, const std::string& value) {
        return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                          value.size(), NGHTTP2_NV_FLAG_NONE};
      };
      static const std::string json = "application/json";
      nghttp2_nv fields[] = {field(":status", status), field("content-type", json),
                             field("content-length", length)};
      nghttp2_data_provider body{};
      body.read_callback = readBody;
      nghttp2_submit_response(session_, id, fields, 3, &body);
    }
  }

  static ssize_t readBody(nghttp2_session* session, int32_t id, uint8_t* buffer, size_t length,
                          uint32_t* flags, nghttp2_data_source*, void* self) {
    auto& connection = *static_cast<Http2Connection*>(self);
    auto found = connection.streams_.find(id);
    if (found == connection.streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    (void)session;
    Stream& stream = found->second;
    const std::string& body = stream.reply.body;
    size_t count = std::min(length, body.size() - stream.sent);
    std::copy_n(body.data() + stream.sent, count, buffer);
    stream.sent += count;
    if (stream.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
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
    if (found == streams.end()) return 0;
    std::string_view key(reinterpret_cast<const char*>(name), nameLength);
    std::string_view text(reinterpret_cast<const char*>(value), valueLength);
    if (key == ":method") found->second.method = text;
    if (key == ":path") found->second.path = text;
    return 0;
  }

  static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& connection = *static_cast<Http2Connection*>(self);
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
    due_.emplace(arrived + server_.delay(), id);
  }

  static int onStreamClose(nghttp2_session*, int32_t id, uint32_t, void* self) {
    static_cast<Http2Connection*>(self)->streams_.erase(id);
    return 0;
  }

  Channel& channel_;
  DelayServer::Impl& server_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Stream> streams_;
  std::multimap<Clock::time_point, int32_t> due_;
};

}  // namespace

// Serves one connection until the client closes it or sends something unreadable.
void DelayServer::Impl::serve(int fd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  Channel channel(fd, ssl.get());
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl.get(), &protocol, &length);
  if (std::string_view(reinterpret_cast<const char*>(protocol), length) == "h2") {
    Http2Connection(channel, *this).serve();
  } else {
    serveHttp1(channel);
  }
  SSL_shutdown(ssl.get());
}

void DelayServer::Impl::serveHttp1(Channel& channel) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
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
    auto due = Clock::now() + delay();
    DelayReply reply = answer(head->method, head->target);
    std::this_thread::sleep_until(due);
    std::string response = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        reply.status, statusText(reply.status), reply.body.size(), reply.body);
    if (!channel.writeAll(response)) return;
    buffer.erase(0, end + 4);
  }
}

DelayServer::DelayServer(Handler handler, DelayServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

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
