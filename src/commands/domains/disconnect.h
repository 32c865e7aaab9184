// disconnect: removes a domain.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// disconnect <domain>: removes the domain once the user types it again (or --yes).
struct DisconnectOptions {
  std::string domain;
  bool yes = false;
};
std::unique_ptr<cli::Command> newDisconnectCmd(World& world);
Result<> runDisconnect(World& world, const DisconnectOptions& opts);

}  // namespace odx::commands
