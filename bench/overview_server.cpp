// A stand-in for the service's domain listing and route counts, for timing `ondrix overview`:
// it serves a set number of domains in pages and answers every request after a set delay, so
// the command's wall time can be set beside the round trips it cannot avoid.
//
//   overview_server [--domains 1000] [--page 250] [--delay-ms 20] [--max-seconds 600]
//
// Listens on 127.0.0.1 on a free port and prints "port N" on standard output once it accepts
// connections. It stops by itself after --max-seconds, or at SIGINT or SIGTERM.
//
// It speaks just enough HTTP/1.1 for the command line (GET, keep-alive, Content-Length) over
// plain sockets. Each open connection has a thread that blocks in recv() until its next
// request: a waiting connection costs nothing. (The HTTP library that the tests use waits for
// the next request on a kept-alive connection by polling every 10 ms; with a thousand
// connections open that alone keeps both cores of a small machine busy and slows the client
// being measured.)

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

struct Settings {
  int domains = 1000;
  int page = 250;
  int delayMs = 20;
  int maxSeconds = 600;
};

struct Answer {
  int status = 200;
  std::string body;
};

std::string domainName(int index) {
  return fmt::format("d{:04}.example.com", index);
}

nlohmann::json domainItem(int index) {
  return {{"domain", domainName(index)},
          {"receiving_ready", index % 3 != 0},
          {"sending_ready", index % 2 == 0},
          {"banned", false},
          {"frozen", index % 50 == 0},
          {"notification_email", ""},
          {"mx_strict", true},
          {"whitelabel", ""},
          {"removal_at", ""},
          {"created_at", "2026-01-15T09:30:00Z"}};
}

Answer problem(int status, std::string_view detail) {
  return {status, nlohmann::json{{"status", status}, {"detail", detail}}.dump()};
}

std::optional<int> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    values[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return values;
}

Answer listing(const Settings& settings, std::string_view query) {
  auto values = parseQuery(query);
  int offset = 0;
  if (auto cursor = values.find("cursor"); cursor != values.end()) {
    auto parsed = number(cursor->second);
    if (!parsed) return problem(400, "Bad cursor.");
    offset = *parsed;
  }
  int end = std::min(settings.domains, offset + settings.page);
  nlohmann::json page = {{"data", nlohmann::json::array()}};
  for (int i = offset; i < end; ++i) page["data"].push_back(domainItem(i));
  page["has_more"] = end < settings.domains;
  page["next_cursor"] = end < settings.domains ? std::to_string(end) : "";
  return {200, page.dump()};
}

// "/domains/dNNNN.example.com/aliases/count" and ".../rules/count".
Answer count(const Settings& settings, std::string_view path) {
  constexpr std::string_view prefix = "/domains/d";
  constexpr std::string_view host = ".example.com/";
  if (!path.starts_with(prefix)) return problem(404, "No such path.");
  path.remove_prefix(prefix.size());
  size_t dot = path.find(host);
  auto index = number(path.substr(0, dot));
  if (dot == std::string_view::npos || !index || *index >= settings.domains) {
    return problem(404, "No such domain.");
  }
  std::string_view kind = path.substr(dot + host.size());
  if (kind == "aliases/count") return {200, fmt::format(R"({{"total":{}}})", *index % 7)};
  if (kind == "rules/count") return {200, fmt::format(R"({{"total":{}}})", *index % 4)};
  return problem(404, "No such path.");
}

Answer answer(const Settings& settings, std::string_view method, std::string_view target) {
  if (method != "GET") return problem(405, "Only GET is served here.");
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  if (path == "/domains") return listing(settings, query);
  return count(settings, path);
}

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Error";
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::atomic<long> connectionsAccepted = 0;
std::atomic<long> requestsServed = 0;

// Serves one connection until the client closes it or sends something unreadable.
void serveConnection(int fd, const Settings& settings) {
  const auto delay = std::chrono::milliseconds(settings.delayMs);
  std::string buffer;
  char chunk[16384];
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > 65536) return;
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      buffer.append(chunk, static_cast<size_t>(got));
    }
    std::string_view head(buffer.data(), end);
    size_t firstBlank = head.find(' ');
    size_t secondBlank = head.find(' ', firstBlank + 1);
    if (firstBlank == std::string_view::npos || secondBlank == std::string_view::npos) return;
    std::string method(head.substr(0, firstBlank));
    std::string target(head.substr(firstBlank + 1, secondBlank - firstBlank - 1));
    // Requests here carry no body; one that does is not ours to serve.
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      size_t digits = lower.find_first_not_of(' ', at + 17);
      if (digits == std::string::npos || lower[digits] != '0') return;
    }
    buffer.erase(0, end + 4);

    std::this_thread::sleep_for(delay);
    Answer reply = answer(settings, method, target);
    std::string response = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        reply.status, reason(reply.status), reply.body.size(), reply.body);
    if (!sendAll(fd, response)) return;
    ++requestsServed;
  }
}

// Started with a thread for every connection a client counting each domain at once may open,
// before any request, so that no thread start is charged to the client being timed; it grows
// if a client opens more.
class Workers {
 public:
  Workers(size_t threads, const Settings& settings) : settings_(settings) {
    for (size_t i = 0; i < threads; ++i) start();
  }

  void hand(int fd) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(fd);
    if (idle_ < waiting_.size()) start();
    ready_.notify_one();
  }

  // Ends every connection, so that each thread returns from recv(), and joins them.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void start() {
    threads_.emplace_back([this] { work(); });
  }  // with mutex_ held or alone

  void work() {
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
      serveConnection(fd, settings_);
      lock.lock();
      open_.erase(fd);
      ::close(fd);
    }
    for (int fd : waiting_) ::close(fd);
    waiting_.clear();
  }

  const Settings& settings_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<int> waiting_;
  std::set<int> open_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

bool parseArgs(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (i + 1 >= argc) return false;
    auto value = number(argv[++i]);
    if (!value) return false;
    if (name == "--domains") {
      settings.domains = *value;
    } else if (name == "--page") {
      settings.page = *value;
    } else if (name == "--delay-ms") {
      settings.delayMs = *value;
    } else if (name == "--max-seconds") {
      settings.maxSeconds = *value;
    } else {
      return false;
    }
  }
  return settings.page > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parseArgs(argc, argv, settings)) {
    std::cerr << "usage: overview_server [--domains N] [--page N] [--delay-ms N] "
                 "[--max-seconds N]\n";
    return 2;
  }

  // The signals are taken by one thread below; no other thread may receive them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A burst of a thousand connects needs a long queue of pending connections.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::cerr << "overview_server: cannot listen on 127.0.0.1\n";
    return 1;
  }

  Workers workers(static_cast<size_t>(settings.domains) + 16, settings);
  std::thread acceptor([&] {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
      workers.hand(fd);
    }
  });
  std::cout << "port " << ntohs(address.sin_port) << std::endl;

  timespec limit{settings.maxSeconds, 0};
  sigtimedwait(&stopSignals, nullptr, &limit);
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  workers.stop();
  std::cerr << "overview_server: served " << requestsServed << " requests over "
            << connectionsAccepted << " connections\n";
  return 0;
}
