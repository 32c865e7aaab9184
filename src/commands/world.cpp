#include "commands/world.h"

#include <utility>

#include "keyfile/keyfile.h"

namespace odx::commands {

World processWorld(IO io) {
  Environment environment = Environment::ofProcess();
  std::string configFolder = keyfile::configFolder(environment);
  return World{io, std::move(environment), std::move(configFolder), nullptr};
}

}  // namespace odx::commands
