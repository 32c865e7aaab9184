// The domain commands: overview, connect, dns, settings and disconnect.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/io.h"
#include "support/error.h"

namespace odx::commands {

// overview: every domain with its state and, fetched at once, its alias and rule counts.
struct OverviewOptions {
  std::string find;
  bool needsDNS = false;
};
std::unique_ptr<cli::Command> newOverviewCmd(IO& io);
Result<> runOverview(IO& io, const OverviewOptions& opts);

// connect <domain>: adds the domain, then shows the DNS records it needs.
struct ConnectOptions {
  std::string domain;
  std::string notifyTo;
  std::string recordDomain;
  bool noCatchAll = false;
};
std::unique_ptr<cli::Command> newConnectCmd(IO& io);
Result<> runConnect(IO& io, const ConnectOptions& opts);

// dns <domain>: checks the DNS now and explains what is missing.
struct DNSOptions {
  std::string domain;
};
std::unique_ptr<cli::Command> newDNSCmd(IO& io);
Result<> runDNS(IO& io, const DNSOptions& opts);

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
std::unique_ptr<cli::Command> newSettingsCmd(IO& io);
Result<> runSettings(IO& io, const SettingsOptions& opts);

// disconnect <domain>: removes the domain once the user types it again (or --yes).
struct DisconnectOptions {
  std::string domain;
  bool yes = false;
};
std::unique_ptr<cli::Command> newDisconnectCmd(IO& io);
Result<> runDisconnect(IO& io, const DisconnectOptions& opts);

}  // namespace odx::commands
