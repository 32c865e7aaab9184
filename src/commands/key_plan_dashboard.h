// The key group, plan and dashboard: the commands about the key and the account.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command.h"
#include "commands/common.h"
#include "commands/io.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newKeyCmd(IO& io);
std::unique_ptr<cli::Command> newPlanCmd(IO& io);
std::unique_ptr<cli::Command> newDashboardCmd(IO& io);

// The account behind the session's key: the raw answer (for JSON output) and the record.
Result<std::pair<std::string, httpapi::Account>> fetchAccount(const Session& session);

// The key shortened for display: its first and last four bytes around "…", or "…" alone.
std::string maskKey(std::string_view key);

// "none" for 0, else the number followed by the unit.
std::string limitText(int64_t limit, std::string_view unit);

}  // namespace odx::commands
