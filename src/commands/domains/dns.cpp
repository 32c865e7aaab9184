#include "commands/domains/dns.h"

#include <fmt/format.h>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/domains/dns_report.h"
#include "commands/domains/dns_wait.h"
#include "commands/domains/domains_ops.h"
#include "support/duration.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newDNSCmd(World& world) {
  auto opts = std::make_shared<DNSOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "dns <domain>";
  cmd->shortText = "Check a domain's DNS records now and show which are still missing";
  cmd->longText =
      "Check a domain's DNS records now and show which are still missing.\n\n"
      "The domain starts forwarding as soon as the check finds its forwarding records.";
  cmd->example = "  ondrix dns example.com";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->flags().boolVar(&opts->wait, "wait", '\0', false,
                       "check again until the forwarding and sending records are in place");
  cmd->flags().durationVar(&opts->timeout, "timeout", '\0', opts->timeout,
                           "how long --wait waits, such as 90s or 10m");
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->domain = args.at(0);
    opts->timeoutGiven = self.changed("timeout");
    return runDNS(world, *opts);
  };
  return cmd;
}

Result<> runDNS(World& world, const DNSOptions& opts) {
  if (opts.timeoutGiven && !opts.wait) {
    return fail("--timeout says how long --wait waits. Add --wait, or leave out --timeout.");
  }
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // The report of a check, the same whether it was waited for or not.
  auto report = [&](const CheckedDNS& checked) -> Result<> {
    if (world.jsonOutput) return printRaw(world.io.out, checked.raw);
    printDNSCheck(world.io.out, opts.domain, checked.check);
    return {};
  };
  if (!opts.wait) {
    auto checked = checkDNS(*session, opts.domain);
    if (!checked) return std::unexpected(checked.error());
    return report(*checked);
  }

  auto waited = waitForDNS(world, *session, opts.domain, opts.timeout);
  if (!waited) return std::unexpected(waited.error());
  if (auto reported = report(waited->last); !reported) return reported;
  if (waited->inPlace) return {};
  return fail(fmt::format("The DNS records of {} aren't all in place after {}: {}.", opts.domain,
                          formatDuration(opts.timeout), dnsShortfall(waited->last.check)));
}

}  // namespace odx::commands
