// The domain commands: overview, connect, dns, settings and disconnect.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// overview: every domain with its state and, fetched at once, its alias and rule counts.
struct OverviewOptions {
  std::string find;
  bool needsDNS = false;
};
std::unique_ptr<cli::Command> newOverviewCmd(World& world);
Result<> runOverview(World& world, const OverviewOptions& opts);

// connect <domain>: adds the domain, then shows the DNS records it needs.
struct ConnectOptions {
  std::string domain;
  std::string notifyTo;
  std::string recordDomain;
  bool noCatchAll = false;
};
std::unique_ptr<cli::Command> newConnectCmd(World& world);
Result<> runConnect(World& world, const ConnectOptions& opts);

// dns <domain>: checks the DNS now and explains what is missing; with --wait, checks again until
// the records are in place or --timeout runs out.
struct DNSOptions {
  std::string domain;
  bool wait = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);
  bool timeoutGiven = false;
};
std::unique_ptr<cli::Command> newDNSCmd(World& world);
Result<> runDNS(World& world, const DNSOptions& opts);

// settings <domain>: shows the settings, or changes those whose flags are given.
struct SettingsOptions {
  std::string domain;
  std::string notifyTo;
  std::string recordDomain;
  std::string backupMX;
  // A flag given with an empty value still counts: it clears the setting.
  bool notifyToGiven = false;
  bool recordDomainGiven = false;
  bool backupMXGiven = false;
};
std::unique_ptr<cli::Command> newSettingsCmd(World& world);
Result<> runSettings(World& world, const SettingsOptions& opts);

// disconnect <domain>: removes the domain once the user types it again (or --yes).
struct DisconnectOptions {
  std::string domain;
  bool yes = false;
};
std::unique_ptr<cli::Command> newDisconnectCmd(World& world);
Result<> runDisconnect(World& world, const DisconnectOptions& opts);

}  // namespace odx::commands
