// What every man page of ondrix says of the program as a whole, after the command's own parts:
// its exit statuses, the environment it reads and the files it keeps.
#pragma once

#include <vector>

#include "cli/command.h"

namespace odx::commands {

// EXIT STATUS, ENVIRONMENT and FILES, as the README's tables say them.
std::vector<cli::ManSection> manSections();

}  // namespace odx::commands
