// The scheduled group: the copies of emails sent with --send-at that haven't gone out yet.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// scheduled: the group of show and cancel.
std::unique_ptr<cli::Command> newScheduledCmd(World& world);

// scheduled show [domain]: the waiting copies, soonest first, one line per recipient.
struct ScheduledShowOptions {
  std::string domain;  // empty for every domain
};
std::unique_ptr<cli::Command> newScheduledShowCmd(World& world);
Result<> runScheduledShow(World& world, const ScheduledShowOptions& opts);

// scheduled cancel <log-id>: stops one recipient's copy, without asking first.
struct ScheduledCancelOptions {
  std::string logID;
};
std::unique_ptr<cli::Command> newScheduledCancelCmd(World& world);
Result<> runScheduledCancel(World& world, const ScheduledCancelOptions& opts);

}  // namespace odx::commands
