/*
 * Builds a World from the running process; the clocks, zone and output mode keep their members'
 * defaults.
 */
#include "commands/world.h"

#include <utility>

#include "httpapi/session.h"
#include "keyfile/keyfile.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace odx::commands {

World processWorld(IO io) {
  Environment environment = platform::processEnvironment();
  // Both folders are derived from environment before the return below moves it away.
  std::string configFolder = keyfile::configFolder(environment);
  std::string cacheFolder = platform::userCacheFolder(environment).value_or("");
  return World{.io = io,
               .environment = std::move(environment),
               .configFolder = std::move(configFolder),
               .cacheFolder = std::move(cacheFolder),
               .engine = httpapi::newEngine()};
}

}  // namespace odx::commands
