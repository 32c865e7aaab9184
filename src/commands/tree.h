// The command tree and the one place where errors become the exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// Builds the tree, runs the command the arguments name in the world and returns the exit
// status: 0 on success, help and the version; 1 after printing the error.
int Run(const std::vector<std::string>& args, World& world);

std::unique_ptr<cli::Command> newRootCmd(World& world);

}  // namespace odx::commands
