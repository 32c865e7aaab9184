#include "testlib/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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
  }
  for (auto& worker : workers) worker.join();
  ::close(listener_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

std::string HostileServer::baseURL() const {
  return baseURLFor(port_);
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
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileServer::serve(int fd) {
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
