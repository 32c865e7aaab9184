// Everything a command takes from outside the program, handed to it rather than looked up: the
// streams, the environment's settings, the folder that holds the key file, the clocks, the time
// zone, the output mode the command line chose, and what a command may change for the whole
// process. The program fills one from its process; a test builds its own and calls a command's
// run function without touching the process.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "commands/io.h"
#include "httpapi/clock.h"
#include "platform/local_time.h"
#include "support/environment.h"

namespace odx::httpapi {
class Engine;
}

namespace odx::commands {

// What a command may change for the whole process. The program's world does it (main fills
// these in); any other world, such as a test's, leaves its process as it is.
struct ProcessEffects {
  // Makes a write to a closed pipe fail rather than end the process, for a command that tells
  // that failure itself (platform/process.h).
  std::function<void()> ignoreBrokenPipes = [] {};
};

struct World {
  IO io;
  // Where the key and the session's settings come from: ODX_API_KEY, ODX_API_URL,
  // ODX_CONNECT_TIMEOUT, ODX_LOW_SPEED_TIME, SSL_CERT_FILE and SSL_CERT_DIR.
  Environment environment;
  // The user's configuration folder; the key file is ondrix/api-key in it.
  std::string configFolder;
  // What waits are measured by: the one before retrying a 429 answer, dns --wait's pauses and
  // a Tab's deadline for the service. Never null.
  std::shared_ptr<httpapi::Clock> clock = httpapi::steadyClock();
  // The user's cache folder, where completion keeps names from the account in ondrix/; none
  // when empty.
  std::string cacheFolder;
  // The time of day, for what records when something happened (the assistant server's audit
  // trail) and what a dry run holds a send time against.
  std::function<std::time_t()> wallClock = [] { return std::time(nullptr); };
  // The zone local times are shown and read in. Never null.
  std::shared_ptr<const platform::TimeZone> zone = platform::computerZone();
  // --output json: set by the root's output check before any command runs. Commands then print
  // the service's answer as it came, and no OK line, table or note for people.
  bool jsonOutput = false;
  ProcessEffects process{};
  // The transfer engine that the world's sessions share, which outlives each of them with its
  // connections; when null, each session has one of its own.
  std::shared_ptr<httpapi::Engine> engine = nullptr;
};

// The world of this process: its streams as given, its environment as it is now, the user's
// configuration and cache folders by that environment, the system's clocks and the computer's
// zone, and one engine for all its sessions. Its process effects do nothing until main fills
// them in.
World processWorld(IO io);

}  // namespace odx::commands
