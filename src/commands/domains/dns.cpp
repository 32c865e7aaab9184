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
  cmd->flags().stringVar(&opts->waitFor, "for", '\0', opts->waitFor,
                         "the records --wait waits for: forwarding, sending or all");
  cmd->completeFlag("for", completeChoices({{"forwarding", "the records that forwarding needs"},
                                            {"sending", "the records that sending needs"},
                                            {"all", "every record"}}));
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->domain = args.at(0);
    opts->timeoutGiven = self.changed("timeout");
    opts->waitForGiven = self.changed("for");
    return runDNS(world, *opts);
  };
  return cmd;
}

namespace {

// The length of --wait's deadline, refused when it leaves no time to check or is far longer
// than DNS changes take to spread.
Result<> checkDNSTimeout(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return fail(
        "Write a --timeout longer than 0s, such as 90s or 10m; without --wait, dns checks once.");
  }
  if (timeout > longestDNSWait) {
    return fail(
        fmt::format("Write a --timeout of at most {}h (a week), such as 30m or 48h, not {}.",
                    longestDNSWait.count(), formatDuration(timeout)));
  }
  return {};
}

// The words for the records waited for, at the start of the error that the wait ran out.
std::string_view recordsOf(DNSPurpose purpose) {
  switch (purpose) {
    case DNSPurpose::forwarding:
      return "The forwarding records";
    case DNSPurpose::sending:
      return "The sending records";
    case DNSPurpose::all:
      break;
  }
  return "The DNS records";
}

// Why the wait ran out: what the last check that answered still missed, then how the last
// check failed when it did; or, when no check answered, only that. A failure from the service
// stays the service's, with its field errors.
Error waitRanOut(const DNSOptions& opts, DNSPurpose purpose, const WaitedDNS& waited) {
  const std::string after = formatDuration(opts.timeout);
  if (!waited.last) {
    return waited.lastFailure->wrapped(fmt::format(
        "The DNS of {} couldn't be checked within {}. The last check failed: ", opts.domain,
        after));
  }
  const std::string missing =
      fmt::format("{} of {} aren't all in place after {}: {}.", recordsOf(purpose), opts.domain,
                  after, dnsShortfall(waited.last->check, purpose));
  if (!waited.lastFailure) return Error(missing);
  return waited.lastFailure->wrapped(missing + " The last check failed: ");
}

}  // namespace

Result<> runDNS(World& world, const DNSOptions& opts) {
  if (opts.timeoutGiven && !opts.wait) {
    return fail("--timeout says how long --wait waits. Add --wait, or leave out --timeout.");
  }
  if (opts.waitForGiven && !opts.wait) {
    return fail("--for says what --wait waits for. Add --wait, or leave out --for.");
  }
  auto purpose = parseDNSPurpose(opts.waitFor);
  if (!purpose) return std::unexpected(purpose.error());
  if (opts.wait) {
    if (auto bounded = checkDNSTimeout(opts.timeout); !bounded) return bounded;
  }
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // The report of a check, the same whether it was waited for or not.
  auto report = [&](const CheckedDNS& checked) -> Result<> {
    if (world.jsonOutput) return printRaw(world.io.out, checked.raw);
    printDNSCheck(world.io.out, opts.domain, checked.check, *purpose);
    return {};
  };
  if (!opts.wait) {
    auto checked = checkDNS(*session, opts.domain);
    if (!checked) return std::unexpected(checked.error());
    return report(*checked);
  }

  // The session goes with the wait, before anything is written: a check given up at the
  // deadline runs on in the engine, and the line that says it is waited for must go with it.
  auto waited = [&] {
    const Session waiting = std::move(*session);
    return waitForDNS(world, waiting, opts.domain, opts.timeout, *purpose);
  }();
  if (!waited) return std::unexpected(waited.error());
  if (waited->last) {
    if (auto reported = report(*waited->last); !reported) return reported;
  }
  if (waited->inPlace) return {};
  return fail(waitRanOut(opts, *purpose, *waited));
}

}  // namespace odx::commands
