/*
 * Deletes a domain from the account with one DELETE request. runDisconnect opens the session,
 * checks the name and gets the confirmation in that order, and a failure at any of these steps
 * returns before the request is sent.
 */
#include "commands/domains/disconnect.h"

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/prompt.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newDisconnectCmd(World& world) {
  // The flag and the run handler share these options, which must outlive this function.
  auto opts = std::make_shared<DisconnectOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "disconnect <domain>";
  cmd->shortText = "Remove a domain, its aliases and its logs from your account";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the domain to confirm");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args.at(0);
    return runDisconnect(world, *opts);
  };
  return cmd;
}

Result<> runDisconnect(World& world, const DisconnectOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // Must stay ahead of the DELETE: an unconfirmed removal returns here, with the domain untouched.
  // opts.yes carries the --yes flag into the prompt.
  if (auto confirmed = confirm(world.io, opts.domain, opts.yes); !confirmed) return confirmed;
  auto answer = session->Write("DELETE", domainPath(opts.domain));
  if (!answer) return std::unexpected(answer.error());
  textout::OK(world.io.out, world.jsonOutput, "disconnected {}. We no longer forward its email.",
              opts.domain);
  return {};
}

}  // namespace odx::commands
