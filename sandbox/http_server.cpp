#include "sandbox/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/ascii.h"
#include "support/http_status.h"
#include "support/http_syntax.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

using std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

// A body over its limit is read on and dropped up to this much (or up to the limit, when that is
// larger), so that a client still sending gets the 413 instead of a broken connection; beyond it
// the connection is closed.
constexpr size_t kMaxDrain = 64 << 20;
constexpr size_t kMaxLine = 8 << 10;
constexpr size_t kMaxHeaders = 100;
constexpr size_t kMaxHeaderBytes = 64 << 10;
constexpr milliseconds kIdleTimeout(2000);
constexpr milliseconds kReadTimeout(5000);
constexpr milliseconds kWriteTimeout(5000);
// How long a closing connection is read on, so that the client gets the last answer rather
// than a reset for what it sent after it.
constexpr milliseconds kLinger(1000);

// Whether a comma-separated header value lists the token, in any case.
bool listsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (equalFoldASCII(trim(value.substr(0, comma), blanks), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int remaining(Deadline deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name)) return value;
  }
  return "";
}

namespace {

// One client's socket with what has been read from it and not used yet: the next request of a
// pipelining client may already be here.
class Connection {
 public:
  // How a read ended that did not get what it wanted.
  enum class Failure { none, closed, timedOut, tooLong };

  explicit Connection(int fd) : fd_(fd) {}

  // Waits until a byte is buffered or can be read, up to timeout.
  bool awaitData(milliseconds timeout) {
    if (pos_ < buffer_.size()) return true;
    return fill(std::chrono::steady_clock::now() + timeout);
  }

  // One line without its line break (CRLF, or a bare LF), at most max bytes long.
  Failure readLine(std::string& line, size_t max) {
    Deadline deadline = std::chrono::steady_clock::now() + kReadTimeout;
    size_t scanned = 0;  // bytes after pos_ known to hold no line break
    for (;;) {
      size_t end = buffer_.find('\n', pos_ + scanned);
      if (end != std::string::npos) {
        if (end - pos_ > max) return Failure::tooLong;
        line.assign(buffer_, pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos_ = end + 1;
        return Failure::none;
      }
      scanned = buffer_.size() - pos_;
      if (scanned > max) return Failure::tooLong;
      if (!fill(deadline)) return failure_;
    }
  }

  // Exactly count bytes, appended to into, or dropped when into is null.
  Failure read(size_t count, std::string* into) {
    while (count > 0) {
      if (pos_ == buffer_.size() && !fill(std::chrono::steady_clock::now() + kReadTimeout)) {
        return failure_;
      }
      size_t take = std::min(count, buffer_.size() - pos_);
      if (into != nullptr) into->append(buffer_, pos_, take);
      pos_ += take;
      count -= take;
    }
    return Failure::none;
  }

  bool write(std::string_view bytes) {
    Deadline deadline = std::chrono::steady_clock::now() + kWriteTimeout;
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return false;
      pollfd writable{fd_, POLLOUT, 0};
      if (::poll(&writable, 1, remaining(deadline)) <= 0) return false;
    }
    return true;
  }

  // Ends the connection after its last answer: what the client still sends is read and dropped
  // for a moment, since closing with unread data would reset the connection and could destroy
  // the answer before the client has read it.
  void close(bool linger) {
    ::shutdown(fd_, SHUT_WR);
    Deadline deadline = std::chrono::steady_clock::now() + kLinger;
    char scratch[16 << 10];
    while (linger) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, remaining(deadline)) <= 0) break;
      if (::recv(fd_, scratch, sizeof scratch, 0) <= 0) break;
    }
  }

 private:
  // Reads what has arrived, waiting until the deadline for something to.
  bool fill(Deadline deadline) {
    // What has been used goes, so that a client that keeps sending cannot grow the buffer.
    buffer_.erase(0, pos_);
    pos_ = 0;
    char chunk[16 << 10];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) {
        failure_ = Failure::closed;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        failure_ = Failure::closed;
        return false;
      }
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, remaining(deadline)) <= 0) {
        failure_ = Failure::timedOut;
        return false;
      }
    }
  }

  int fd_;
  std::string buffer_;
  size_t pos_ = 0;
  Failure failure_ = Failure::none;
};

using Failure = Connection::Failure;

// What became of reading one request.
struct Reading {
  int status = 0;         // the server's own answer, 0 when the handler answers
  bool keepAlive = true;  // the connection can carry another request after this one
  bool gone = false;      // the client went, or sent nothing in time: nothing to answer
};

Reading failed(int status) {
  return Reading{status, false, false};
}

// Reads the request line and the header lines.
Reading readHead(Connection& connection, HttpRequest& request) {
  std::string line;
  // A blank line or two before a request are left over from a client's earlier body.
  for (int blanks = 0; line.empty(); ++blanks) {
    Failure failure = connection.readLine(line, kMaxLine);
    if (failure == Failure::tooLong) return failed(414);
    if (failure != Failure::none) return Reading{0, false, true};
    if (blanks == 2 && line.empty()) return failed(400);
  }
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
    return failed(400);
  }
  std::string method = line.substr(0, first);
  std::string target = line.substr(first + 1, second - first - 1);
  std::string version = line.substr(second + 1);
  if (!isHTTPToken(method) || target.empty() ||
      std::any_of(target.begin(), target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return failed(400);
  }
  request.method = std::move(method);
  request.target = std::move(target);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return failed(version.starts_with("HTTP/") ? 505 : 400);
  }

  size_t headerBytes = 0;
  for (;;) {
    line.clear();
    Failure failure = connection.readLine(line, kMaxLine);
    if (failure == Failure::tooLong) return failed(431);
    if (failure != Failure::none) return Reading{0, false, true};
    if (line.empty()) break;
    headerBytes += line.size();
    if (request.headers.size() == kMaxHeaders || headerBytes > kMaxHeaderBytes) return failed(431);
    size_t colon = line.find(':');
    // A line folded onto the one before, or a name with blanks, is how requests get smuggled.
    if (colon == std::string::npos || !isHTTPToken(std::string_view(line).substr(0, colon))) {
      return failed(400);
    }
    std::string_view value = trim(std::string_view(line).substr(colon + 1), blanks);
    if (!isHTTPHeaderValue(value)) return failed(400);
    request.headers.emplace_back(line.substr(0, colon), std::string(value));
  }
  std::string connectionHeader = request.header("Connection");
  bool keepAlive = version == "HTTP/1.1" ? !listsToken(connectionHeader, "close")
                                         : listsToken(connectionHeader, "keep-alive");
  return Reading{0, keepAlive, false};
}

// Reads size bytes of body: kept while the body stays within the limit, dropped after.
Failure readBodyPart(Connection& connection, size_t size, size_t limit, size_t& total,
                     HttpRequest& request) {
  total += size;
  if (total > limit) request.body.clear();
  return connection.read(size, total > limit ? nullptr : &request.body);
}

Reading readChunkedBody(Connection& connection, HttpRequest& request, size_t limit,
                        Reading reading) {
  size_t total = 0;
  std::string line;
  for (;;) {
    line.clear();
    if (connection.readLine(line, kMaxLine) != Failure::none) return failed(400);
    std::string_view size = trim(std::string_view(line).substr(0, line.find(';')), blanks);
    if (size.empty() || size.size() > 15 || !std::all_of(size.begin(), size.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        })) {
      return failed(400);
    }
    size_t chunk = std::stoull(std::string(size), nullptr, 16);
    if (chunk == 0) break;
    if (total + chunk > std::max(kMaxDrain, limit)) return failed(413);
    if (readBodyPart(connection, chunk, limit, total, request) != Failure::none) return failed(400);
    line.clear();
    if (connection.readLine(line, kMaxLine) != Failure::none || !line.empty()) return failed(400);
  }
  // Trailer lines, which nothing here reads.
  size_t trailerBytes = 0;
  do {
    line.clear();
    if (connection.readLine(line, kMaxLine) != Failure::none) return failed(400);
    trailerBytes += line.size();
    if (trailerBytes > kMaxHeaderBytes) return failed(431);
  } while (!line.empty());
  if (total > limit) reading.status = 413;
  return reading;
}

// Reads the body that the headers announce, keeping up to limit bytes of it; a request that
// announces none has none.
Reading readBody(Connection& connection, HttpRequest& request, size_t limit, Reading reading) {
  std::string encoding = request.header("Transfer-Encoding");
  std::string length = request.header("Content-Length");
  bool hasLength = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return equalFoldASCII(h.first, "Content-Length");
  });
  bool hasEncoding = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
    return equalFoldASCII(h.first, "Transfer-Encoding");
  });
  // Two framings at once, or one that is not understood, leave the request's end unknown.
  if (hasEncoding && (hasLength || !equalFoldASCII(trim(encoding, blanks), "chunked"))) {
    return failed(400);
  }
  size_t size = 0;
  if (hasLength) {
    for (const auto& [name, value] : request.headers) {
      if (equalFoldASCII(name, "Content-Length") && value != length) return failed(400);
    }
    if (length.empty() || length.size() > 18 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return failed(400);
    }
    size = std::stoull(length);
  }
  if (!hasEncoding && size == 0) return reading;

  // A client that waits to hear whether its body is wanted is told no at once when it is too
  // large, and to go on otherwise.
  bool expectsContinue = equalFoldASCII(request.header("Expect"), "100-continue");
  if (!hasEncoding && size > (expectsContinue ? limit : std::max(kMaxDrain, limit))) {
    return failed(413);
  }
  if (expectsContinue && !connection.write("HTTP/1.1 100 Continue\r\n\r\n")) {
    return Reading{0, false, true};
  }
  if (hasEncoding) return readChunkedBody(connection, request, limit, reading);
  // Room for the whole body at once: a large one would otherwise be copied each time the
  // buffer grew.
  request.body.reserve(std::min(size, limit));
  size_t total = 0;
  if (readBodyPart(connection, size, limit, total, request) != Failure::none) {
    return Reading{0, false, true};
  }
  if (total > limit) reading.status = 413;
  return reading;
}

std::string answerText(const HttpRequest& request, const Reply& reply, bool keepAlive) {
  std::string reason(statusText(reply.status));
  std::string text = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
  bool hasBody = reply.status != 204 && reply.status != 304;
  bool typed = false;
  for (const auto& [name, value] : reply.headers) {
    typed = typed || equalFoldASCII(name, "Content-Type");
    text += fmt::format("{}: {}\r\n", name, value);
  }
  if (hasBody) {
    if (!typed) text += "Content-Type: application/json\r\n";
    text += fmt::format("Content-Length: {}\r\n", reply.body.size());
  }
  if (!keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  if (hasBody && request.method != "HEAD") text += reply.body;
  return text;
}

}  // namespace

HttpServer::HttpServer(Handler handler, ErrorReply errorReply, Logger logger, BodyLimit bodyLimit)
    : handler_(std::move(handler)),
      errorReply_(std::move(errorReply)),
      logger_(std::move(logger)),
      bodyLimit_(std::move(bodyLimit)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

HttpServer::~HttpServer() {
  stop();
  {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return !running_; });
  }
  if (listener_ >= 0) ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

Result<int> HttpServer::bind(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return fail("not a numeric address");
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // SO_REUSEADDR only: a second sandbox on a busy port must fail, not share it.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int err = errno;
    ::close(fd);
    return fail(std::strerror(err));
  }
  listener_ = fd;
  return ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
}

void HttpServer::run() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || listener_ < 0) return;
    running_ = true;
  }
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (stopping_) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the waiting connections get their turn once some close.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      std::lock_guard lock(mutex_);
      open_.insert(fd);
    }
    auto task = [this, fd] {
      serve(fd);
      forget(fd);
    };
    try {
      std::thread(task).detach();
    } catch (const std::system_error&) {
      task();  // out of threads: served on the accepting thread rather than dropped
    }
  }
  // Every connection is ended; answers under way finish first.
  std::unique_lock lock(mutex_);
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  ended_.wait(lock, [&] { return open_.empty(); });
  running_ = false;
  ended_.notify_all();
}

void HttpServer::stop() {
  stopping_ = true;
  (void)!::write(wakeWrite_, "x", 1);
}

void HttpServer::forget(int fd) {
  // Under the lock, so that stop never shuts down a number that a new connection reuses; the
  // notice too, since the waiter may destroy this server as soon as it sees the set empty.
  std::lock_guard lock(mutex_);
  ::close(fd);
  open_.erase(fd);
  ended_.notify_all();
}

void HttpServer::serve(int fd) {
  Connection connection(fd);
  bool keepAlive = true;
  bool lingering = false;
  while (keepAlive && !stopping_ && connection.awaitData(kIdleTimeout)) {
    HttpRequest request;
    Reading reading = readHead(connection, request);
    if (reading.status == 0 && !reading.gone) {
      size_t limit = bodyLimit_ ? bodyLimit_(request) : kMaxBody;
      reading = readBody(connection, request, limit, reading);
    }
    if (reading.gone) break;
    keepAlive = reading.keepAlive && !stopping_;
    lingering = !reading.keepAlive;
    Reply reply;
    if (reading.status != 0) {
      reply = errorReply_(request, reading.status);
    } else {
      try {
        reply = handler_(request);
      } catch (...) {
        reply = errorReply_(request, 500);
      }
    }
    bool sent = connection.write(answerText(request, reply, keepAlive));
    if (logger_) logger_(request, reply.status);
    if (!sent) return;
  }
  connection.close(lingering && !stopping_);
}

}  // namespace odx::sandbox
