// overview: every domain with its state and its alias and rule counts.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// overview: every domain with its state and, fetched at once, its alias and rule counts.
struct OverviewOptions {
  std::string find;
  bool needsDNS = false;
};
std::unique_ptr<cli::Command> newOverviewCmd(World& world);
Result<> runOverview(World& world, const OverviewOptions& opts);

}  // namespace odx::commands
