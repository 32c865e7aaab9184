// The addresses group: aliases, named by their full address.
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/common.h"
#include "commands/io.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newAddressesCmd(IO& io);

}  // namespace odx::commands
