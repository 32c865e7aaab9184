// Everything a command takes from outside the program, handed to it rather than looked up: the
// streams, the environment's settings, the folder that holds the key file, the clock the
// session waits by, and the time of day. The program fills one from its process; a test builds
// its own and calls a command's run function without touching the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "commands/io.h"
#include "httpapi/clock.h"
#include "support/environment.h"

namespace odx::commands {

struct World {
  IO io;
  // Where the key and the session's settings come from: ODX_API_KEY, ODX_API_URL,
  // ODX_CONNECT_TIMEOUT, ODX_LOW_SPEED_TIME, SSL_CERT_FILE and SSL_CERT_DIR.
  Environment environment;
  // The user's configuration folder; the key file is ondrix/api-key in it.
  std::string configFolder;
  // What the wait before retrying a 429 answer, and dns --wait's pauses, are measured by; the
  // steady clock when null.
  std::shared_ptr<httpapi::Clock> clock = nullptr;
  // The user's cache folder, where completion keeps names from the account in ondrix/; none
  // when empty.
  std::string cacheFolder;
  // The time of day, which a dry run holds a send time against; the system's when empty.
  std::function<std::chrono::system_clock::time_point()> wallClock = nullptr;
};

// What the world's wall clock says now.
std::chrono::system_clock::time_point wallTime(const World& world);

// The world of this process: its streams as given, its environment as it is now, the user's
// configuration and cache folders by that environment, and the steady clock.
World processWorld(IO io);

}  // namespace odx::commands
