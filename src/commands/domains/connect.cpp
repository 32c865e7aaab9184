/*
 * Adds a domain with one POST to /domains, then runs a DNS check and prints the records to
 * publish. The command object only collects the argument and flags into options, and runConnect
 * does the work from those. With JSON output the raw answer to the POST is the whole output, and
 * no DNS check is made.
 */
#include "commands/domains/connect.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "commands/domains/dns_report.h"
#include "commands/domains/domains_ops.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newConnectCmd(World& world) {
  // Shared because the flags write into it and the run handler reads it after this function has
  // returned; the handler's copy of the pointer keeps it alive.
  auto opts = std::make_shared<ConnectOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "connect <domain>";
  cmd->shortText = "Add a domain to your account and list the DNS records it needs";
  cmd->example =
      "  ondrix connect example.com\n"
      "  ondrix connect example.org --notify-to alerts@example.net --no-catch-all";
  cmd->args = cli::exactArgs(1);
  cmd->flags().stringVar(&opts->notifyTo, "notify-to", '\0', "",
                         "send this domain's notices to this address instead of yours");
  cmd->flags().stringVar(&opts->recordDomain, "record-domain", '\0', "",
                         "name your DNS records after this domain of yours (paid plans)");
  cmd->flags().boolVar(&opts->noCatchAll, "no-catch-all", '\0', false,
                       "start without a catch-all alias");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args.at(0);
    return runConnect(world, *opts);
  };
  return cmd;
}

Result<> runConnect(World& world, const ConnectOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;

  // Only what the user asked for: the service's defaults hold for everything left out.
  nlohmann::json body = {{"domain", opts.domain}};
  // An empty value counts as not given, so --notify-to "" sends no field at all.
  if (!opts.notifyTo.empty()) body["notification_email"] = opts.notifyTo;
  if (!opts.recordDomain.empty()) body["whitelabel"] = opts.recordDomain;
  if (opts.noCatchAll) body["catch_all"] = false;

  auto answer = session->Write("POST", "/domains", body);
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);

  textout::OK(world.io.out, world.jsonOutput, "connected {}", opts.domain);
  // The domain is already added here. If the check fails, the command returns its error after the
  // "connected" line and undoes nothing.
  auto checked = checkDNS(*session, opts.domain);
  if (!checked) return std::unexpected(checked.error());
  world.io.out << "\nAdd these records at your DNS provider:\n";
  printDNSCheck(world.io.out, opts.domain, checked->check);
  return {};
}

}  // namespace odx::commands
