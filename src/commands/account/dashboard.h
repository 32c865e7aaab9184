// dashboard: a one-time sign-in link to the dashboard.
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// dashboard: a one-time link that opens the dashboard signed in.
struct DashboardOptions {};
std::unique_ptr<cli::Command> newDashboardCmd(World& world);
Result<> runDashboard(World& world, const DashboardOptions& opts);

}  // namespace odx::commands
