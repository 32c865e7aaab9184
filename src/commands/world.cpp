#include "commands/world.h"

#include <utility>

#include "commands/name_cache.h"
#include "keyfile/keyfile.h"

namespace odx::commands {

World processWorld(IO io) {
  Environment environment = Environment::ofProcess();
  std::string configFolder = keyfile::configFolder(environment);
  std::string cacheFolder = userCacheFolder(environment);
  return World{io, std::move(environment), std::move(configFolder), nullptr,
               std::move(cacheFolder)};
}

}  // namespace odx::commands
