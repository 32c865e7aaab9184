// Progress for long calls. A client that gave a call a progress token may reset its own
// timeout whenever progress arrives; so while such a call runs, a notifications/progress for it
// goes out every interval, progress 1, 2, 3, ... and no total, since how long the service or
// the user will take is not known. Nothing is sent for a call once it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace odx::mcp {

class ProgressTicker {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one notification to the client.
  using Send = std::function<void(const nlohmann::ordered_json& notification)>;

  ProgressTicker(Clock::duration interval, Send send);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  // Starts the notifications of a call with its token (a string or an integer); the first goes
  // out one interval from now. Returns the handle to stop them with.
  uint64_t start(nlohmann::ordered_json token);

  // Stops a call's notifications. Once it returns, none for the call is being written, nor
  // will be; so a call stopped before its reply is written has all its progress before it.
  // Stopping twice is no matter.
  void stop(uint64_t handle);

 private:
  struct Ticking {
    nlohmann::ordered_json token;
    Clock::time_point next;
    int64_t progress = 0;
  };

  void run();

  const Clock::duration interval_;
  const Send send_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Ticking> calls_;
  uint64_t last_ = 0;
  bool stopping_ = false;
  // Started with the first call that asks for progress.
  std::thread thread_;
};

}  // namespace odx::mcp
