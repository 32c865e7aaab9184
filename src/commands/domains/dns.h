// dns: checks a domain's DNS records, once or until they are in place.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// dns <domain>: checks the DNS now and explains what is missing; with --wait, checks again until
// the records are in place (those that --for names) or --timeout runs out.
struct DNSOptions {
  std::string domain;
  bool wait = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(30);
  bool timeoutGiven = false;
  std::string waitFor = "all";  // forwarding, sending or all
  bool waitForGiven = false;
};
std::unique_ptr<cli::Command> newDNSCmd(World& world);
Result<> runDNS(World& world, const DNSOptions& opts);

}  // namespace odx::commands
