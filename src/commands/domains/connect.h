// connect: adds a domain and shows the DNS records it needs.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// connect <domain>: adds the domain, then shows the DNS records it needs.
struct ConnectOptions {
  std::string domain;
  std::string notifyTo;
  std::string recordDomain;
  bool noCatchAll = false;
};
std::unique_ptr<cli::Command> newConnectCmd(World& world);
Result<> runConnect(World& world, const ConnectOptions& opts);

}  // namespace odx::commands
