// The activity command: a domain's latest email, or one entry of its log in full.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "commands/activity/activity_ops.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// activity <domain> [<log id>]: the latest entries as a table, or one entry with its sender
// checks, stored copy and delivery events. --find and --last apply to the list only.
struct ActivityOptions {
  std::string domain;
  std::optional<std::string> logId;  // absent: list the latest
  std::string find;
  int64_t last = defaultLogEntries;
};
std::unique_ptr<cli::Command> newActivityCmd(World& world);
Result<> runActivity(World& world, const ActivityOptions& opts);

}  // namespace odx::commands
