// The domain commands: overview, connect, dns, settings and disconnect.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

// Asks for the number of the domain's routes of one kind ("aliases" or "rules") and returns at
// once; done gets it, 0 when the count cannot be had, so one failed count never fails a
// listing. done runs as Session::readAsync's does: quick, and the session outlives it.
void countRoutes(const Session& session, std::string_view domain, std::string_view kind,
                 std::function<void(int64_t)> done);

// A DNS check as the service answered it, and decoded.
struct CheckedDNS {
  std::string raw;
  httpapi::DNSCheck check;
};

// Asks the service to check the domain's DNS now (POST .../dns-check).
Result<CheckedDNS> checkDNS(const Session& session, std::string_view domain);

// The whole DNS report: the forwarding and sending groups, their notes, the status line and
// the provider's guide. domain is shown as the user typed it.
void printDNSCheck(std::ostream& out, std::string_view domain, const httpapi::DNSCheck& check);
// One group: its title, the table of records to publish, then one note per problem.
void printDNSRecords(std::ostream& out, std::string_view title,
                     const std::vector<httpapi::DNSRecord>& records);

// "on" is true, "off" false; anything else is refused with the flag's name in the message.
Result<bool> onOff(std::string_view flag, std::string_view value);

}  // namespace odx::commands
