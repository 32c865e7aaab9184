#include "commands/domains/dns.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <functional>
#include <latch>
#include <ostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/domains/dns_wait.h"
#include "commands/domains/domains_ops.h"
#include "commands/prompt.h"
#include "platform/heap.h"
#include "support/duration.h"
#include "support/quote.h"
#include "support/strings.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// "blocked", "frozen", "removal on <date>", those that apply, joined by ", ".
std::string domainNote(const httpapi::Domain& domain) {
  std::vector<std::string> words;
  if (domain.Banned) words.emplace_back("blocked");
  if (domain.Frozen) words.emplace_back("frozen");
  if (!domain.RemovalAt.empty()) {
    words.push_back("removal on " + formatTime(domain.RemovalAt, TimeLayout::Date));
  }
  return join(words, ", ");
}

// "active" or "not active".
std::string readiness(bool ready) {
  return ready ? "active" : "not active";
}

// Records by role name that belong to sending; every other role belongs to forwarding.
constexpr std::array<std::string_view, 3> sendingRecords{"dkim_1", "dkim_2", "dmarc"};

struct DNSProblem {
  std::string_view code;
  std::string_view text;
};

// What a problem note says after the record's type and host.
constexpr std::array<DNSProblem, 5> dnsProblems{{
    {"mx_priority_mismatch", "has the MX records with other priorities. Use the priorities above."},
    {"spf_several_records", "has more than one SPF record. Merge them into the one above."},
    {"spf_invalid", "has an SPF record that isn't valid."},
    {"spf_lookup_failed", "has an SPF record we couldn't look up."},
    {"spf_check_failed", "has an SPF record we couldn't check."},
}};

bool isSendingRecord(std::string_view role) {
  for (std::string_view sending : sendingRecords) {
    if (role == sending) return true;
  }
  return false;
}

const DNSProblem* findProblem(std::string_view code) {
  for (const DNSProblem& problem : dnsProblems) {
    if (problem.code == code) return &problem;
  }
  return nullptr;
}

// One group: its title, the table of records to publish, then one note per problem.
void printDNSRecords(std::ostream& out, std::string_view title,
                     const std::vector<httpapi::DNSRecord>& records) {
  out << title << '\n';
  textout::Grid grid = textout::Columns(out, {"RESULT", "TYPE", "HOST", "VALUE"});
  std::vector<std::string> notes;
  for (const httpapi::DNSRecord& record : records) {
    std::string_view result = dnsRecordResult(record);
    for (const std::string& value : record.Expected) {
      grid.Row({std::string(result), record.Type, record.Host, value});
    }
    if (const DNSProblem* problem = findProblem(record.Problem)) {
      notes.push_back(fmt::format("{} {} {}", record.Type, record.Host, problem->text));
    } else if (!record.OK && !record.Found.empty()) {
      notes.push_back(fmt::format("{} {} has {} now. Replace it with the value above.", record.Type,
                                  record.Host, join(record.Found, " and ")));
    }
  }
  grid.Flush();
  for (const std::string& note : notes) textout::Line(out, note);
}

// The whole DNS report: the forwarding and sending groups, their notes, the status line and
// the provider's guide. domain is shown as the user typed it.
void printDNSCheck(std::ostream& out, std::string_view domain, const httpapi::DNSCheck& check) {
  std::vector<httpapi::DNSRecord> forwarding;
  std::vector<httpapi::DNSRecord> sending;
  for (const httpapi::DNSRecord& record : check.Records) {
    (isSendingRecord(record.Record) ? sending : forwarding).push_back(record);
  }

  printDNSRecords(out, "Forwarding records", forwarding);
  if (!sending.empty()) {
    out << '\n';
    printDNSRecords(out, "Sending records", sending);
  }
  out << '\n';

  std::string provider = check.DNSHost.empty() ? "your DNS provider" : check.DNSHost;
  if (!check.LookupError.empty()) {
    textout::Line(out, "The DNS lookup didn't finish: {}", check.LookupError);
  } else if (check.ReceivingReady) {
    out << "Forwarding is active.\n";
  } else {
    textout::Line(out,
                  "Forwarding isn't active yet. Add the missing records at {}, then run `ondrix "
                  "dns {}` again.",
                  provider, domain);
  }
  if (!check.DNSHostGuide.empty()) {
    textout::Line(out, "Guide for {}: {}", provider, check.DNSHostGuide);
  }
}

}  // namespace

// overview

std::unique_ptr<cli::Command> newOverviewCmd(World& world) {
  auto opts = std::make_shared<OverviewOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "overview";
  cmd->shortText = "List your domains, whether each forwards and sends, and its aliases and rules";
  cmd->args = cli::noArgs();
  cmd->flags().stringVar(&opts->find, "find", '\0', "",
                         "only domains whose name contains this text");
  cmd->flags().boolVar(&opts->needsDNS, "needs-dns", '\0', false,
                       "only domains that don't forward yet");
  cmd->run = [&world, opts](cli::Command&, const cli::Args&) { return runOverview(world, *opts); };
  return cmd;
}

namespace {

// Asks for the number of the domain's routes of one kind ("aliases" or "rules") and returns at
// once; done gets it, 0 when the count cannot be had, so one failed count never fails a
// listing. done runs as Session::readAsync's does: quick, and the session outlives it.
void countRoutes(const Session& session, std::string_view domain, std::string_view kind,
                 std::function<void(int64_t)> done) {
  session.readAsync(fmt::format("{}/{}/count", domainPath(domain), kind),
                    [done = std::move(done)](Result<std::string> answer) {
                      if (!answer) return done(0);
                      auto count = decode<httpapi::CountEnvelope>(*answer);
                      done(count ? count->total : 0);
                    });
}

struct RouteCounts {
  std::vector<int64_t> aliases;
  std::vector<int64_t> rules;
};

// Every domain's counts are fetched at once: one task per domain, all started before any
// waiting, each a chain of two reads through the one session (the alias count, then the rule
// count). A task writes only its own slots, and the slots are read after every task is done.
RouteCounts countAllRoutes(const Session& session, const std::vector<httpapi::Domain>& domains) {
  RouteCounts counts{std::vector<int64_t>(domains.size(), 0),
                     std::vector<int64_t>(domains.size(), 0)};
  std::latch finished(static_cast<std::ptrdiff_t>(domains.size()));
  for (size_t i = 0; i < domains.size(); ++i) {
    countRoutes(session, domains[i].Name, "aliases",
                [&session, &domains, &counts, &finished, i](int64_t aliases) {
                  counts.aliases[i] = aliases;
                  countRoutes(session, domains[i].Name, "rules",
                              [&counts, &finished, i](int64_t rules) {
                                counts.rules[i] = rules;
                                finished.count_down();
                              });
                });
  }
  finished.wait();
  return counts;
}

}  // namespace

Result<> runOverview(World& world, const OverviewOptions& opts) {
  // The counts of a long listing are a burst of allocation, and the heap is readied before the
  // session starts its thread. JSON output makes no counts.
  if (!textout::jsonOutput) platform::prepareHeapForBursts();
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto listing = readListing<httpapi::Domain>(
      *session, "/domains", domainFilters(opts.find, opts.needsDNS), !textout::jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  if (textout::jsonOutput) return textout::Indented(world.io.out, listing->items);

  const std::vector<httpapi::Domain>& domains = listing->records;
  if (domains.empty()) {
    world.io.out << "No domain matches. Connect one with: ondrix connect <domain>\n";
    return {};
  }

  RouteCounts counts = countAllRoutes(*session, domains);
  textout::Grid grid = textout::Columns(
      world.io.out, {"DOMAIN", "FORWARDING", "SENDING", "ALIASES", "RULES", "NOTE"});
  for (size_t i = 0; i < domains.size(); ++i) {
    const httpapi::Domain& domain = domains[i];
    grid.Row({domain.Name, readiness(domain.ReceivingReady), readiness(domain.SendingReady),
              std::to_string(counts.aliases[i]), std::to_string(counts.rules[i]),
              domainNote(domain)});
  }
  grid.Flush();
  return {};
}

// connect

std::unique_ptr<cli::Command> newConnectCmd(World& world) {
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
  if (!opts.notifyTo.empty()) body["notification_email"] = opts.notifyTo;
  if (!opts.recordDomain.empty()) body["whitelabel"] = opts.recordDomain;
  if (opts.noCatchAll) body["catch_all"] = false;

  auto answer = session->Write("POST", "/domains", body);
  if (!answer) return std::unexpected(answer.error());
  if (textout::jsonOutput) return printRaw(world.io.out, *answer);

  textout::OK(world.io.out, "connected {}", opts.domain);
  auto checked = checkDNS(*session, opts.domain);
  if (!checked) return std::unexpected(checked.error());
  world.io.out << "\nAdd these records at your DNS provider:\n";
  printDNSCheck(world.io.out, opts.domain, checked->check);
  return {};
}

// dns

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
    if (textout::jsonOutput) return printRaw(world.io.out, checked.raw);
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

// settings

std::unique_ptr<cli::Command> newSettingsCmd(World& world) {
  auto opts = std::make_shared<SettingsOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "settings <domain>";
  cmd->shortText = "Show a domain's settings, or change them with the flags";
  cmd->example =
      "  ondrix settings example.com\n"
      "  ondrix settings example.com --notify-to alerts@example.net --backup-mx on";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->flags().stringVar(&opts->notifyTo, "notify-to", '\0', "", "where this domain's notices go");
  cmd->flags().stringVar(&opts->recordDomain, "record-domain", '\0', "",
                         "your domain to name the DNS records after (paid plans)");
  cmd->flags().stringVar(&opts->backupMX, "backup-mx", '\0', "",
                         "on lets MX records other than ours stay (on|off)");
  cmd->completeFlag("backup-mx", completeChoices({{"on", "keep other MX records"},
                                                  {"off", "only our MX records"}}));
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->domain = args.at(0);
    opts->notifyToGiven = self.changed("notify-to");
    opts->recordDomainGiven = self.changed("record-domain");
    opts->backupMXGiven = self.changed("backup-mx");
    return runSettings(world, *opts);
  };
  return cmd;
}

namespace {

// "on" is true, "off" false; anything else is refused with the flag's name in the message.
Result<bool> onOff(std::string_view flag, std::string_view value) {
  if (value == "on") return true;
  if (value == "off") return false;
  return fail(fmt::format("{} takes on or off, not {}.", flag, quote(value)));
}

void printSettings(std::ostream& out, const httpapi::Domain& domain) {
  field(out, "Domain", domain.Name);
  field(out, "Connected", formatTime(domain.CreatedAt, TimeLayout::Date));
  field(out, "Forwarding", readiness(domain.ReceivingReady));
  field(out, "Sending", readiness(domain.SendingReady));
  field(out, "Notices to", textOrDash(domain.NotificationEmail));
  field(out, "Record domain", textOrDash(domain.Whitelabel));
  field(out, "Backup MX", domain.MXStrict ? "off" : "on");
  if (std::string note = domainNote(domain); !note.empty()) field(out, "Note", note);
}

}  // namespace

Result<> runSettings(World& world, const SettingsOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;

  nlohmann::json body = nlohmann::json::object();
  if (opts.notifyToGiven) body["notification_email"] = opts.notifyTo;
  if (opts.recordDomainGiven) body["whitelabel"] = opts.recordDomain;
  if (opts.backupMXGiven) {
    auto backupMX = onOff("--backup-mx", opts.backupMX);
    if (!backupMX) return std::unexpected(backupMX.error());
    body["mx_strict"] = !*backupMX;
  }

  std::string path = domainPath(opts.domain);
  if (!body.empty()) {
    auto answer = session->Write("PUT", path, body);
    if (!answer) return std::unexpected(answer.error());
    if (textout::jsonOutput) return printRaw(world.io.out, *answer);
    textout::OK(world.io.out, "saved the settings of {}", opts.domain);
    return {};
  }

  auto answer = session->Read(path);
  if (!answer) return std::unexpected(answer.error());
  if (textout::jsonOutput) return printRaw(world.io.out, *answer);
  auto envelope = decode<httpapi::DomainEnvelope>(*answer);
  if (!envelope) return std::unexpected(envelope.error());
  printSettings(world.io.out, envelope->domain);
  return {};
}

// disconnect

std::unique_ptr<cli::Command> newDisconnectCmd(World& world) {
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
  if (auto confirmed = confirm(world.io, opts.domain, opts.yes); !confirmed) return confirmed;
  auto answer = session->Write("DELETE", domainPath(opts.domain));
  if (!answer) return std::unexpected(answer.error());
  textout::OK(world.io.out, "disconnected {}. We no longer forward its email.", opts.domain);
  return {};
}

}  // namespace odx::commands
