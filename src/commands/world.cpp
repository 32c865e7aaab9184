#include "commands/world.h"

#include <utility>

#include "keyfile/keyfile.h"
#include "platform/process.h"

namespace odx::commands {

World processWorld(IO io) {
  Environment environment = platform::processEnvironment();
  std::string configFolder = keyfile::configFolder(environment);
  return World{io, std::move(environment), std::move(configFolder), nullptr};
}

}  // namespace odx::commands
