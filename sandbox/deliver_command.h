// ondrix-sandbox deliver: sends a test email into a running sandbox, as if it came in from
// outside, and prints the log id of each entry the delivery wrote.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "sandbox/client.h"
#include "support/environment.h"

namespace odx::sandbox {

struct DeliverRequest {
  SandboxTarget sandbox;
  std::string from;
  std::string to;
  std::string subject;
  std::optional<std::string> text;
  std::map<std::string, std::string> headers;
};

// The deliver command: once its flags are read and checked, it sets `request` for the
// program to send. The sandbox and key that no flag names come from the environment
// (targetOf in sandbox/client.h).
std::unique_ptr<cli::Command> newDeliverCmd(const Environment& environment,
                                            std::optional<DeliverRequest>& request);

// Posts the email; the log ids of the entries written, or the error as the sandbox or the
// connection gave it, field errors on lines of their own below it.
std::expected<std::vector<std::string>, std::string> deliver(const DeliverRequest& request);

// Sends the request and prints the log ids, one a line: 0, or 1 after printing the error.
int runDeliver(const DeliverRequest& request);

}  // namespace odx::sandbox
