#include "httpapi/engine.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace odx::httpapi {

namespace {

using RealTime = std::chrono::steady_clock;

// The longest the loop sleeps without cause; a safety net, since curl, start() and the clock
// wake it.
constexpr std::chrono::milliseconds idlePoll(1000);

// HTTP/2 streams open at once on one connection, as far as the server allows.
constexpr long maxStreamsPerConnection = 10000;

}  // namespace

// The sockets curl wants watched, and a wake-up that any thread may ring. Linux's epoll and
// eventfd; a port to another system replaces this class alone.
class Engine::Poller {
 public:
  Poller() : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (epoll_ < 0 || wake_ < 0) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ready_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) == 0;
  }
  ~Poller() {
    if (epoll_ >= 0) close(epoll_);
    if (wake_ >= 0) close(wake_);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool ready() const { return ready_; }

  // The multi handle whose sockets this watches.
  void attach(CURLM* multi) { multi_ = multi; }

  void wake() {
    uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    (void)!write(wake_, &one, sizeof one);
  }

  // what is curl's CURL_POLL_* for the socket; known is false when curl tells of the socket
  // for the first time, which is also the case when a number is used again for a new socket.
  void watch(curl_socket_t socket, int what, bool known) {
    if (what == CURL_POLL_REMOVE) {
      watched_.erase(socket);
      // Fails harmlessly when curl has closed the socket already: closing unwatches it.
      epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
      return;
    }
    epoll_event event{};
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) event.events |= EPOLLOUT;
    event.data.fd = socket;
    uint32_t events = event.events;
    auto& asked = watched_[socket];
    // Every transfer on a shared connection tells its socket again; most change nothing.
    if (known && asked == events) return;
    asked = events;
    int first = known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epoll_, first, socket, &event) != 0) {
      epoll_ctl(epoll_, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event);
    }
    if (!known) curl().multi_assign(multi_, socket, this);
  }

  // Waits up to timeout for ready sockets or a wake-up and calls onReady(socket, CURL_CSELECT_*)
  // for each ready socket.
  template <typename OnReady>
  void wait(std::chrono::milliseconds timeout, OnReady onReady) {
    std::array<epoll_event, 256> events;
    int count = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                           static_cast<int>(timeout.count()));
    for (int i = 0; i < count; ++i) {
      const epoll_event& event = events[static_cast<size_t>(i)];
      if (event.data.fd == wake_) {
        uint64_t rung;
        (void)!read(wake_, &rung, sizeof rung);
        continue;
      }
      int flags = 0;
      if (event.events & EPOLLIN) flags |= CURL_CSELECT_IN;
      if (event.events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (event.events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
      onReady(event.data.fd, flags);
    }
  }

 private:
  CURLM* multi_ = nullptr;
  int epoll_;
  int wake_;
  bool ready_ = false;
  std::unordered_map<curl_socket_t, uint32_t> watched_;  // the events asked for each
};

namespace {

// curl keeps a pointer of ours for each socket it watches, null until set: it tells a socket
// new to curl from one seen before.
int onSocket(CURL*, curl_socket_t socket, int what, void* poller, void* seen) {
  static_cast<Engine::Poller*>(poller)->watch(socket, what, seen != nullptr);
  return 0;
}

int onTimer(CURLM*, long timeoutMs, void* due) {
  auto& curlDue = *static_cast<std::optional<RealTime::time_point>*>(due);
  if (timeoutMs < 0) {
    curlDue.reset();
  } else {
    curlDue = RealTime::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

}  // namespace

void HandlePool::Return::operator()(CURL* handle) const {
  curl().easy_reset(handle);
  // Kept also when the pool goes: curl leaves the process's signal handling alone then.
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  CurlEasy kept(handle);
  std::lock_guard lock(pool->mutex_);
  pool->free_.push_back(std::move(kept));
}

HandlePool::Handle HandlePool::take() {
  CURL* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      handle = free_.back().release();
      free_.pop_back();
    }
  }
  if (handle == nullptr) handle = curl().easy_init();
  if (handle == nullptr) return Handle(nullptr, Return{});
  return Handle(handle, Return{shared_from_this()});
}

Engine::Engine(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)),
      handles_(std::make_shared<HandlePool>()),
      poller_(std::make_shared<Poller>()) {
  if (!LoadCurl()) return;  // start() then refuses every transfer
  multi_.reset(curl().multi_init());
  if (!multi_ || !poller_->ready()) {
    multi_.reset();  // start() then refuses every transfer
    return;
  }
  curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, onSocket);
  poller_->attach(multi_.get());
  curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, poller_.get());
  curl().multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, onTimer);
  curl().multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, &curlDue_);
  // curl's own limit of 100 streams per connection would open a new connection for every
  // further hundred concurrent requests; the server's limit still applies.
  curl().multi_setopt(multi_.get(), CURLMOPT_MAX_CONCURRENT_STREAMS, maxStreamsPerConnection);
  // Transfers beyond the limit wait in curl's queue for a connection to come free. A transfer
  // that can share an HTTP/2 connection needs none of its own, so multiplexing is unaffected.
  curl().multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, maxConnectionsPerHost);
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  poller_->wake();
  if (thread_.joinable()) thread_.join();
  // The handles are gone; the multi handle goes before the poller its callbacks point to.
  multi_.reset();
}

void Engine::start(CURL* easy, Done done, Clock::TimePoint notBefore) {
  if (!multi_) {
    done(CURLE_OUT_OF_MEMORY);
    return;
  }
  CURLcode refused = CURLE_OK;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      refused = CURLE_FAILED_INIT;
    } else if (!thread_.joinable()) {
      // Started on first use, so a session that never sends anything costs no thread.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        refused = CURLE_FAILED_INIT;
      }
    }
    if (refused == CURLE_OK) {
      first = queue_.empty();
      queue_.push_back(Pending{easy, std::move(done), notBefore});
    }
  }
  // done runs outside the lock, so that it may start another transfer.
  if (refused != CURLE_OK) {
    done(refused);
    return;
  }
  // The engine takes the whole queue at once: one wake-up per batch is enough.
  if (first) poller_->wake();
}

void Engine::run() {
  CURLM* multi = multi_.get();
  std::unordered_map<CURL*, Done> active;
  // Transfers that wait for their time, earliest first.
  std::multimap<Clock::TimePoint, Pending> timers;
  // The clock may reach a transfer's time sooner than real time does; it rings then.
  std::weak_ptr<Poller> poller = poller_;
  auto ringAt = [&](Clock::TimePoint when) {
    clock_->wakeAt(when, [poller] {
      if (auto alive = poller.lock()) alive->wake();
    });
  };

  // done comes last: its caller may free the handle as soon as it runs.
  auto finish = [](Done& done, CURLcode result) {
    Done call = std::move(done);
    call(result);
  };
  // Transfers due to start while maxTransfersInFlight run already, in the order they came.
  std::deque<Pending> held;
  auto add = [&](Pending& pending) {
    if (active.size() >= maxTransfersInFlight) {
      held.push_back(std::move(pending));
      return;
    }
    if (curl().multi_add_handle(multi, pending.easy) != CURLM_OK) {
      finish(pending.done, CURLE_FAILED_INIT);
      return;
    }
    active.emplace(pending.easy, std::move(pending.done));
  };
  // Hands every ended transfer back to its caller, and starts held ones in their place. Every
  // message is read before any handle is removed: curl looks through the messages still queued for
  // the one of a handle it removes, which with thousands of transfers ending together would cost
  // each removal as much again.
  std::vector<std::pair<CURL*, CURLcode>> ended;
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
      // The message dies with the removal below: only what it says is kept.
      if (message->msg == CURLMSG_DONE) {
        ended.emplace_back(message->easy_handle, message->data.result);
      }
    }
    for (auto [easy, result] : ended) {
      curl().multi_remove_handle(multi, easy);
      auto found = active.find(easy);
      if (found == active.end()) continue;
      Done done = std::move(found->second);
      active.erase(found);
      finish(done, result);
    }
    ended.clear();
    while (!held.empty() && active.size() < maxTransfersInFlight) {
      Pending next = std::move(held.front());
      held.pop_front();
      add(next);
    }
  };

  for (;;) {
    std::deque<Pending> incoming;
    bool stop;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(queue_);
      stop = stopping_;
    }
    if (stop) {
      // Nothing can join queue_ from here on: start() refuses once stopping_ is set, also when
      // a done below tries to start a follow-up transfer.
      std::unordered_map<CURL*, Done> ending;
      ending.swap(active);
      for (auto& [easy, done] : ending) {
        curl().multi_remove_handle(multi, easy);
        finish(done, CURLE_ABORTED_BY_CALLBACK);
      }
      for (auto& [when, pending] : timers) finish(pending.done, CURLE_ABORTED_BY_CALLBACK);
      for (Pending& pending : held) finish(pending.done, CURLE_ABORTED_BY_CALLBACK);
      for (Pending& pending : incoming) finish(pending.done, CURLE_ABORTED_BY_CALLBACK);
      return;
    }

    Clock::TimePoint now = clock_->now();
    for (Pending& pending : incoming) {
      if (pending.notBefore > now) {
        Clock::TimePoint when = pending.notBefore;
        timers.emplace(when, std::move(pending));
        ringAt(when);
      } else {
        add(pending);
      }
    }
    while (!timers.empty() && timers.begin()->first <= now) {
      auto due = timers.extract(timers.begin());
      add(due.mapped());
    }

    int running = 0;
    if (curlDue_ && *curlDue_ <= RealTime::now()) {
      curlDue_.reset();
      curl().multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    collect();

    // Returns on socket activity, when a caller hands over work, when the clock rings, or when
    // curl's next timeout or the earliest waiting transfer is due.
    using std::chrono::milliseconds;
    milliseconds wait = idlePoll;
    if (curlDue_)
      wait = std::min(wait, std::chrono::ceil<milliseconds>(*curlDue_ - RealTime::now()));
    if (!timers.empty()) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(timers.begin()->first - clock_->now()));
    }
    poller_->wait(std::max(wait, milliseconds(0)), [&](int socket, int flags) {
      curl().multi_socket_action(multi, socket, flags, &running);
    });
    collect();
  }
}

}  // namespace odx::httpapi
