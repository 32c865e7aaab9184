/*
 * One background thread serves the calls in a shared map: start and stop edit the map under a
 * mutex, while run sleeps until the earliest due time in it, sends one notification and looks
 * again. Sending happens under that same mutex, so a slow send holds up start and stop.
 */
#include "mcp/progress.h"

#include <algorithm>
#include <utility>

namespace odx::mcp {

ProgressTicker::ProgressTicker(Clock::duration interval, Send send)
    : interval_(interval), send_(std::move(send)) {}

ProgressTicker::~ProgressTicker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The lock is released by now, since run must retake it to leave its wait; joining while holding
  // it would deadlock.
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t ProgressTicker::start(nlohmann::ordered_json token) {
  std::lock_guard lock(mutex_);
  uint64_t handle = ++last_;
  calls_.emplace(handle, Ticking{std::move(token), Clock::now() + interval_});
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
  return handle;
}

void ProgressTicker::stop(uint64_t handle) {
  // Notifications are written with the lock held, so taking it waits for one being written.
  std::lock_guard lock(mutex_);
  // No wake-up is needed: run finds the earliest call afresh whenever its old wait ends.
  calls_.erase(handle);
}

void ProgressTicker::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (calls_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto soonest = std::min_element(calls_.begin(), calls_.end(),
                                    [](auto& a, auto& b) { return a.second.next < b.second.next; });
    Clock::time_point due = soonest->second.next;
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    Ticking& call = soonest->second;
    call.progress += 1;
    // Counted from now: a machine that stalled sends one late notification, not a burst.
    call.next = Clock::now() + interval_;
    send_(nlohmann::ordered_json{
        {"jsonrpc", "2.0"},
        {"method", "notifications/progress"},
        {"params", {{"progressToken", call.token}, {"progress", call.progress}}}});
  }
}

}  // namespace odx::mcp
