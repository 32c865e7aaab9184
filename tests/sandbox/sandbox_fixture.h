// Runs the sandbox in-process on 127.0.0.1 with a free port, by a clock the test moves, and
// small request helpers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/server.h"
#include "sandbox/wall_clock.h"
#include "testlib/manual_clock.h"

namespace odx::sandbox::testing {

inline constexpr const char* kTestKey = "test-key";

using ManualWallClock = testlib::BasicManualClock<WallClock>;

// The time at which every in-process sandbox starts: 1 June 2026, 09:00 UTC.
inline const Clock::time_point kSandboxStart = Clock::from_time_t(1'780'304'400);

struct Answer {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
  std::string text;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // The fields of a problem's field errors, in order.
  std::vector<std::string> fields() const {
    std::vector<std::string> out;
    if (body.is_object() && body.contains("errors")) {
      for (const auto& e : body["errors"]) out.push_back(e.value("field", ""));
    }
    return out;
  }
};

class RunningSandbox {
 public:
  explicit RunningSandbox(Options options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    if (options.key.empty()) options.key = kTestKey;
    server_ = std::make_unique<Server>(
        options,
        [this](std::string_view line) {
          std::lock_guard lock(mutex_);
          log_.emplace_back(line);
        },
        clock_);
    auto port = server_->bind();
    if (!port) throw std::runtime_error(port.error().text());
    port_ = *port;
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningSandbox() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  Server& server() { return *server_; }
  // The sandbox's time, which stands still until the test moves it.
  ManualWallClock& clock() { return *clock_; }
  // The log lines, once there are `count` of them: a line is written after its answer went
  // out, so a client can see the answer first.
  std::vector<std::string> log(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (log_.size() >= count) return log_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    return log_;
  }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& key = kTestKey, httplib::Headers headers = {}) const {
    httplib::Client client("127.0.0.1", port_);
    // Under the sanitizers on a busy machine a large body can take the sandbox longer than the
    // client's default five seconds to read; no test counts on the client giving up sooner.
    client.set_read_timeout(std::chrono::seconds(60));
    client.set_write_timeout(std::chrono::seconds(60));
    if (!key.empty()) headers.emplace("Authorization", "Bearer " + key);
    auto send = [&]() -> httplib::Result {
      if (method == "GET") return client.Get(path, headers);
      if (method == "POST") return client.Post(path, headers, body, "application/json");
      if (method == "PUT") return client.Put(path, headers, body, "application/json");
      if (method == "PATCH") return client.Patch(path, headers, body, "application/json");
      return client.Delete(path, headers, body, "application/json");
    };
    httplib::Result result = send();
    Answer answer;
    if (!result) {
      ADD_FAILURE() << method << " " << path << " failed: " << httplib::to_string(result.error());
      return answer;
    }
    answer.status = result->status;
    answer.text = result->body;
    answer.headers = result->headers;
    answer.body = nlohmann::json::parse(result->body, nullptr, false);
    if (answer.body.is_discarded()) answer.body = nullptr;
    return answer;
  }

  Answer get(const std::string& path) const { return call("GET", path); }
  Answer post(const std::string& path, const nlohmann::json& body) const {
    return call("POST", path, body.dump());
  }
  Answer put(const std::string& path, const nlohmann::json& body) const {
    return call("PUT", path, body.dump());
  }
  Answer del(const std::string& path) const { return call("DELETE", path); }

 private:
  std::shared_ptr<ManualWallClock> clock_ =
      std::make_shared<ManualWallClock>(ManualWallClock::Mode::byHand, kSandboxStart);
  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// Whether the text has the pattern's shape: "9" stands for a digit, "f" for a lower-case
// hexadecimal digit, anything else for itself. (std::regex trips GCC 12's warnings under ASan.)
inline bool fitsPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char t = text[i], p = pattern[i];
    bool digit = t >= '0' && t <= '9';
    if (p == '9' ? !digit : p == 'f' ? !(digit || (t >= 'a' && t <= 'f')) : t != p) return false;
  }
  return true;
}

inline Options withSeed(Seed seed) {
  Options options;
  options.seed = seed;
  return options;
}

}  // namespace odx::sandbox::testing
