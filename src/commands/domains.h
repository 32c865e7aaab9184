// The domain commands: overview, connect, dns, settings and disconnect.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "cli/command.h"
#include "commands/common.h"
#include "commands/io.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newOverviewCmd(IO& io);
std::unique_ptr<cli::Command> newConnectCmd(IO& io);
std::unique_ptr<cli::Command> newDNSCmd(IO& io);
std::unique_ptr<cli::Command> newSettingsCmd(IO& io);
std::unique_ptr<cli::Command> newDisconnectCmd(IO& io);

// {"query": text} when text is not empty, else no filter.
httpapi::Query searchFilter(std::string_view text);
// searchFilter plus {"receiving_ready": "false"} when only domains that don't forward yet.
httpapi::Query domainFilters(std::string_view text, bool needsDNS);

// "blocked", "frozen", "removal on <date>", those that apply, joined by ", ".
std::string domainNote(const httpapi::Domain& domain);
// "active" or "not active".
std::string readiness(bool ready);

}  // namespace odx::commands
