#include "httpapi/stall_watch.h"

#include <algorithm>

namespace odx::httpapi {

namespace {

using WatchClock = std::chrono::steady_clock;

WatchClock::time_point fromTicks(WatchClock::rep ticks) {
  return WatchClock::time_point(WatchClock::duration(ticks));
}

}  // namespace

StallWatch::~StallWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StallWatch::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void StallWatch::follow(std::chrono::seconds stallLimit) {
  if (stallLimit <= std::chrono::seconds(0)) return;
  std::lock_guard lock(mutex_);
  const bool shorter = limits_.empty() || stallLimit < limits_.begin()->first;
  ++limits_[stallLimit];
  // The watch may be waiting for a longer limit, or for none.
  if (shorter) changed_.notify_all();
}

void StallWatch::release(std::chrono::seconds stallLimit) {
  if (stallLimit <= std::chrono::seconds(0)) return;
  std::lock_guard lock(mutex_);
  auto found = limits_.find(stallLimit);
  // A longer shortest limit, or none, only lets the watch wait longer than it needs to.
  if (found != limits_.end() && --found->second == 0) limits_.erase(found);
}

void StallWatch::entering(Time now) {
  callStarted_.store(now.time_since_epoch().count(), std::memory_order_release);
}

void StallWatch::left() {
  callStarted_.store(0, std::memory_order_release);
}

void StallWatch::arrived(Time now) {
  lastArrival_.store(now.time_since_epoch().count(), std::memory_order_release);
}

void StallWatch::opened(platform::Socket socket) {
  std::lock_guard lock(mutex_);
  open_.insert(socket);
}

void StallWatch::closing(platform::Socket socket) {
  std::lock_guard lock(mutex_);
  open_.erase(socket);
}

StallWatch::Time StallWatch::lastCutOff() const {
  return fromTicks(lastCutOff_.load());
}

void StallWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (limits_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto limit = limits_.begin()->first;
    const Time now = WatchClock::now();
    const WatchClock::rep started = callStarted_.load(std::memory_order_acquire);
    if (started == 0) {
      // A call entered from now on cannot have held the thread that long before now + limit.
      changed_.wait_until(lock, now + limit);
      continue;
    }
    // Held since the call began, the last arrival or the last cut-off, whichever came last.
    const Time quiet =
        std::max({fromTicks(started), fromTicks(lastArrival_.load(std::memory_order_acquire)),
                  fromTicks(lastCutOff_.load())});
    if (now - quiet < limit) {
      changed_.wait_until(lock, quiet + limit);
      continue;
    }
    lastCutOff_.store(now.time_since_epoch().count());
    for (platform::Socket socket : open_) platform::shutDownSocket(socket);
  }
}

}  // namespace odx::httpapi
