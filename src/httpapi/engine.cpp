#include "httpapi/engine.h"

#include <algorithm>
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

// curl keeps a pointer of ours for each socket it watches, null until set: it tells a socket
// new to curl from one seen before.
template <typename SocketWatch>
int onSocket(CURL*, curl_socket_t socket, int what, void* data, void* seen) {
  auto& watch = *static_cast<SocketWatch*>(data);
  if (what == CURL_POLL_REMOVE) {
    watch.poller->unwatch(socket);
    return 0;
  }
  unsigned events = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= platform::socketReadable;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= platform::socketWritable;
  watch.poller->watch(socket, events, seen == nullptr);
  if (seen == nullptr) curl().multi_assign(watch.multi, socket, data);
  return 0;
}

// A transfer handed to curl.
struct InFlight {
  std::shared_ptr<Engine::Job> job;
  StallLimit stallLimit;
};

// Called by curl for each socket it opens, before it connects it.
int onSocketOpened(void* watch, curl_socket_t socket, curlsocktype) {
  static_cast<StallWatch*>(watch)->opened(static_cast<platform::Socket>(socket));
  return CURL_SOCKOPT_OK;
}

// Called by curl instead of closing a connection's socket itself.
int onSocketClosing(void* watch, curl_socket_t socket) {
  static_cast<StallWatch*>(watch)->closing(static_cast<platform::Socket>(socket));
  platform::closeSocket(static_cast<platform::Socket>(socket));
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

void Arrivals::note() {
  last_ = RealTime::now();
  if (watch_) watch_->arrived(last_);
}

void HandlePool::Return::operator()(CURL* handle) const {
  curl().easy_reset(handle);
  // Kept also when the pool goes: curl leaves the process's signal handling alone then.
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  CurlEasy kept(handle);
  std::lock_guard lock(pool->mutex_);
  pool->free_.push_back(std::move(kept));
}

size_t HandlePool::made() const {
  std::lock_guard lock(mutex_);
  return made_;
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
  if (handle == nullptr) {
    handle = curl().easy_init();
    if (handle == nullptr) return Handle(nullptr, Return{});
    std::lock_guard lock(mutex_);
    ++made_;
  }
  return Handle(handle, Return{shared_from_this()});
}

Engine::Engine(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)),
      handles_(std::make_shared<HandlePool>()),
      stallWatch_(std::make_unique<StallWatch>()) {}

bool Engine::begin() {
  if (!LoadCurl()) return false;
  poller_ = std::make_shared<platform::SocketPoller>();
  multi_.reset(curl().multi_init());
  if (!multi_ || !poller_->ready()) {
    multi_.reset();
    return false;
  }
  socketWatch_ = SocketWatch{poller_.get(), multi_.get()};
  curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, onSocket<SocketWatch>);
  curl().multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, &socketWatch_);
  curl().multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, onTimer);
  curl().multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, &curlDue_);
  // curl's own limit of 100 streams per connection would open a new connection for every
  // further hundred concurrent requests; the server's limit still applies.
  curl().multi_setopt(multi_.get(), CURLMOPT_MAX_CONCURRENT_STREAMS, maxStreamsPerConnection);
  // Transfers beyond the limit wait in curl's queue for a connection to come free. A transfer
  // that can share an HTTP/2 connection needs none of its own, so multiplexing is unaffected.
  curl().multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, maxConnectionsPerHost);
  return true;
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    poller_->wake();
    thread_.join();
  }
  // The handles are gone; the multi handle goes before the poller and the watch that its
  // callbacks point to.
  multi_.reset();
}

void Engine::start(std::shared_ptr<Job> job, Clock::TimePoint notBefore) {
  CURLcode refused = CURLE_OK;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || unusable_) {
      refused = CURLE_FAILED_INIT;
    } else if (!thread_.joinable()) {
      // Made on first use, so an engine that never sends anything costs no library, socket or
      // thread.
      try {
        if (begin()) {
          stallWatch_->start();
          thread_ = std::thread([this] { run(); });
        } else {
          unusable_ = true;
          refused = CURLE_FAILED_INIT;
        }
      } catch (const std::system_error&) {
        refused = CURLE_FAILED_INIT;
      }
    }
    if (refused == CURLE_OK) {
      first = queue_.empty();
      queue_.push_back(Pending{job, notBefore});
    }
  }
  // ended runs outside the lock, so that it may start another transfer.
  if (refused != CURLE_OK) {
    job->ended(refused);
    return;
  }
  // The engine takes the whole queue at once: one wake-up per batch is enough.
  if (first) poller_->wake();
}

void Engine::run() {
  CURLM* multi = multi_.get();
  StallWatch& stallWatch = *stallWatch_;
  std::unordered_map<CURL*, InFlight> active;
  // Transfers that wait for their time, earliest first.
  std::multimap<Clock::TimePoint, Pending> timers;
  // The clock may reach a transfer's time sooner than real time does; it rings then.
  std::weak_ptr<platform::SocketPoller> poller = poller_;
  auto ringAt = [&](Clock::TimePoint when) {
    clock_->wakeAt(when, [poller] {
      if (auto alive = poller.lock()) alive->wake();
    });
  };

  // ended comes last: its job may free the handle as soon as it runs.
  auto finish = [](std::shared_ptr<Job>& job, CURLcode result) {
    std::shared_ptr<Job> ending = std::move(job);
    ending->ended(result);
  };
  // Transfers due to start while maxTransfersInFlight run already, in the order they came.
  std::deque<Pending> held;
  auto add = [&](Pending& pending) {
    if (active.size() >= maxTransfersInFlight) {
      held.push_back(std::move(pending));
      return;
    }
    // The handle is made only now, so that the transfers held back hold none.
    const Job::Admitted admitted = pending.job->admit();
    CURL* easy = admitted.easy;
    if (easy == nullptr) {
      finish(pending.job, CURLE_FAILED_INIT);
      return;
    }
    // A connection keeps the functions of the handle that opened it.
    curl().easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocketOpened);
    curl().easy_setopt(easy, CURLOPT_SOCKOPTDATA, &stallWatch);
    curl().easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onSocketClosing);
    curl().easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &stallWatch);
    if (curl().multi_add_handle(multi, easy) != CURLM_OK) {
      finish(pending.job, CURLE_FAILED_INIT);
      return;
    }
    const StallLimit limit = admitted.stallLimit;
    if (limit.arrivals) {
      limit.arrivals->watch_ = &stallWatch;
      limit.arrivals->last_ = RealTime::now();
      stallWatch.follow(limit.time);
    }
    active.emplace(easy, InFlight{std::move(pending.job), limit});
  };
  // Hands every ended transfer back to its caller, and starts held ones in their place. Every
  // message is read before any handle is removed: curl looks through the messages still queued for
  // the one of a handle it removes, which with thousands of transfers ending together would cost
  // each removal as much again.
  std::vector<std::pair<CURL*, CURLcode>> ended;
  StallWatch::Time lastCutOffSeen{};
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
      // The message dies with the removal below: only what it says is kept.
      if (message->msg == CURLMSG_DONE) {
        ended.emplace_back(message->easy_handle, message->data.result);
      }
    }
    // Gone its stall limit without an arrival by the time the watch last cut the connections
    // off. (One whose limit is longer, or none, lost its connection all the same, and fails or
    // goes on as curl decides.)
    const StallWatch::Time cutOff = stallWatch.lastCutOff();
    auto heldUp = [&](const InFlight& transfer) {
      const StallLimit& limit = transfer.stallLimit;
      return limit.arrivals && limit.time > std::chrono::seconds(0) &&
             limit.arrivals->last_ + limit.time <= cutOff;
    };
    auto end = [&] {
      for (auto [easy, result] : ended) {
        curl().multi_remove_handle(multi, easy);
        auto found = active.find(easy);
        if (found == active.end()) continue;
        InFlight transfer = std::move(found->second);
        active.erase(found);
        if (Arrivals* arrivals = transfer.stallLimit.arrivals) {
          stallWatch.release(transfer.stallLimit.time);
          // Cut off, it fails with whatever its read came upon; but what ended it is that
          // nothing arrived for its stall limit.
          if (result != CURLE_OK && heldUp(transfer)) {
            result = CURLE_OPERATION_TIMEDOUT;
            arrivals->cutOff_ = true;
          }
        }
        finish(transfer.job, result);
      }
      ended.clear();
    };
    end();
    // The rest of those held up are ended here: curl would send a request that had nothing
    // back again on a new connection, which the same server can hold again, up to five times.
    if (cutOff != lastCutOffSeen) {
      lastCutOffSeen = cutOff;
      for (const auto& [easy, transfer] : active) {
        if (heldUp(transfer)) ended.emplace_back(easy, CURLE_OPERATION_TIMEDOUT);
      }
      end();
    }
    while (!held.empty() && active.size() < maxTransfersInFlight) {
      Pending next = std::move(held.front());
      held.pop_front();
      add(next);
    }
  };

  // Every call that lets curl read or write goes through here, so that the watch knows when one
  // holds the thread.
  int running = 0;
  auto act = [&](curl_socket_t socket, int events) {
    stallWatch.entering(RealTime::now());
    curl().multi_socket_action(multi, socket, events, &running);
    stallWatch.left();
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
      // an ended below tries to start a follow-up transfer.
      std::unordered_map<CURL*, InFlight> ending;
      ending.swap(active);
      for (auto& [easy, transfer] : ending) {
        curl().multi_remove_handle(multi, easy);
        finish(transfer.job, CURLE_ABORTED_BY_CALLBACK);
      }
      for (auto& [when, pending] : timers) finish(pending.job, CURLE_ABORTED_BY_CALLBACK);
      for (Pending& pending : held) finish(pending.job, CURLE_ABORTED_BY_CALLBACK);
      for (Pending& pending : incoming) finish(pending.job, CURLE_ABORTED_BY_CALLBACK);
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

    if (curlDue_ && *curlDue_ <= RealTime::now()) {
      curlDue_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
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
    poller_->wait(std::max(wait, milliseconds(0)), [&](platform::Socket socket, unsigned ready) {
      int flags = 0;
      if (ready & platform::socketReadable) flags |= CURL_CSELECT_IN;
      if (ready & platform::socketWritable) flags |= CURL_CSELECT_OUT;
      if (ready & platform::socketFailed) flags |= CURL_CSELECT_ERR;
      act(static_cast<curl_socket_t>(socket), flags);
    });
    collect();
  }
}

}  // namespace odx::httpapi
