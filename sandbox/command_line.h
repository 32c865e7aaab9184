// The program's command line, read by the project's command-line parser: the server's flags
// on the root, and the deliver and publish-dns subcommands with their own.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "sandbox/deliver_command.h"
#include "sandbox/options.h"
#include "sandbox/publish_dns_command.h"
#include "support/environment.h"
#include "support/error.h"

namespace odx::sandbox {

// What the arguments ask for: serving, one delivery, or one publication of DNS records. None
// when the parser has shown help or printed a completion script, which is all there is to do.
struct Invocation {
  std::optional<Options> serve;
  std::optional<DeliverRequest> deliver;
  std::optional<PublishDNSRequest> publishDNS;
};

// The program's command tree; executing it fills the invocation.
std::unique_ptr<cli::Command> newSandboxCmd(const Environment& environment, Invocation& invocation);

// What every man page of ondrix-sandbox says of the program as a whole: its exit statuses, the
// environment that its client commands read and the one file they may.
std::vector<cli::ManSection> sandboxManSections();

// Reads the arguments after the program's name, writing help to out; the commands that talk to
// a running sandbox take what no flag names from the environment. Fails with the parser's
// message, or with a sentence that says what a flag takes.
Result<Invocation> parseCommandLine(const std::vector<std::string>& args,
                                    const Environment& environment, std::ostream& out);

}  // namespace odx::sandbox
