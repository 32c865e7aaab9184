#include "commands/world.h"

#include <utility>

#include "keyfile/keyfile.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace odx::commands {

World processWorld(IO io) {
  Environment environment = platform::processEnvironment();
  std::string configFolder = keyfile::configFolder(environment);
  std::string cacheFolder = platform::userCacheFolder(environment).value_or("");
  return World{io, std::move(environment), std::move(configFolder), nullptr,
               std::move(cacheFolder)};
}

std::chrono::system_clock::time_point wallTime(const World& world) {
  return world.wallClock ? world.wallClock() : std::chrono::system_clock::now();
}

}  // namespace odx::commands
