// ondrix-sandbox publish-dns: plays a domain's DNS provider for a running sandbox, marking the
// domain's records as published, at once or after a delay, as a real provider's change spreads.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "sandbox/client.h"
#include "support/environment.h"

namespace odx::sandbox {

struct PublishDNSRequest {
  SandboxTarget sandbox;
  std::string domain;
  std::vector<std::string> records;  // empty: every record the domain needs
  std::optional<std::chrono::seconds> delay;
};

// The record kinds that --records names, each value a list separated by commas (blanks around
// a name are dropped), in the order given and each once; or the sentence that says what it
// takes.
Result<std::vector<std::string>> parseRecordKinds(const std::vector<std::string>& values);

// The publish-dns command: once its arguments are read and checked, it sets `request` for the
// program to send. The sandbox and key that no flag names come from the environment
// (targetOf in sandbox/client.h).
std::unique_ptr<cli::Command> newPublishDNSCmd(const Environment& environment,
                                               std::optional<PublishDNSRequest>& request);

// Asks the sandbox to publish the records; the line that says what was published and when a
// check finds it, or the error as the sandbox or the connection gave it.
std::expected<std::string, std::string> publishDNS(const PublishDNSRequest& request);

// Sends the request and prints its line: 0, or 1 after printing the error.
int runPublishDNS(const PublishDNSRequest& request);

}  // namespace odx::sandbox
