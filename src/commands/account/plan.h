// plan: the account's plan and its limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// plan: the plan, when it renews or ends, and its limits.
struct PlanOptions {};
std::unique_ptr<cli::Command> newPlanCmd(World& world);
Result<> runPlan(World& world, const PlanOptions& opts);

// "none" for 0, else the number followed by the unit.
std::string limitText(int64_t limit, std::string_view unit);

}  // namespace odx::commands
