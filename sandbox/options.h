// What the server is told to serve, and where: the values of the program's flags once checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sandbox/seed.h"

namespace odx::sandbox {

inline constexpr int kDefaultPort = 8725;

struct Options {
  std::string host = "127.0.0.1";  // a loopback address, never a name
  int port = kDefaultPort;         // 0 picks a free port
  std::string key;                 // empty: a random key is made at start-up
  Seed seed = Seed::Demo;
  std::chrono::milliseconds latency{0};
  int64_t rateLimit = 0;  // requests a second; 0 is no limit
};

// Whether the host is an address of this computer's loopback: 127.0.0.0/8 or ::1 (written
// without brackets).
bool isLoopbackAddress(const std::string& host);

}  // namespace odx::sandbox
