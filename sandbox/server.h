// The sandbox's HTTP server: the API under /v1 on a loopback address, with its key check,
// optional latency and rate limit, and one log line per request, all by one clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sandbox/options.h"
#include "sandbox/state.h"
#include "sandbox/wall_clock.h"
#include "support/error.h"

namespace odx::sandbox {

class Server {
 public:
  // Receives one line per request, "METHOD PATH STATUS", from any thread.
  using LogSink = std::function<void(std::string_view line)>;

  // Makes the state from the seed and, when the options name no key, a random key. Everything
  // the server measures in time goes by clock.
  explicit Server(Options options, LogSink log = nullptr,
                  std::shared_ptr<WallClock> clock = systemClock());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the listening socket and returns its port (the real one when port 0 was asked).
  Result<int> bind();
  // Serves until stop() is called, from this thread; connections get threads of their own.
  void run();
  // Safe from any thread and signal-waiting code, also before run() has started. Answers held
  // for --latency go out at once.
  void stop();

  // Runs `change` on the state under its lock: for tests that need a scenario the API
  // cannot build quickly, such as a plan with more room.
  void withState(const std::function<void(State&)>& change);

  const std::string& key() const;
  // "http://127.0.0.1:PORT/v1" once bound.
  std::string baseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace odx::sandbox
