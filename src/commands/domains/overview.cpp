#include "commands/domains/overview.h"

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <latch>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/common.h"
#include "commands/domains/domain_state.h"
#include "commands/domains/domains_ops.h"
#include "support/strings.h"
#include "textout/textout.h"

namespace odx::commands {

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

// A count of a domain's routes of one kind, or why it could not be had.
using Count = Result<int64_t>;

// Asks for the number of the domain's routes of one kind ("aliases" or "rules") and returns at
// once; done gets it, or the failure of its request or of its answer. done runs as
// Session::readAsync's does: quick, and the session outlives it.
void countRoutes(const Session& session, std::string_view domain, std::string_view kind,
                 std::function<void(Count)> done) {
  session.readAsync(fmt::format("{}/{}/count", domainPath(domain), kind),
                    [done = std::move(done)](Result<std::string> answer) {
                      if (!answer) return done(std::unexpected(std::move(answer.error())));
                      auto count = decode<httpapi::CountEnvelope>(*answer);
                      if (!count) return done(std::unexpected(std::move(count.error())));
                      done(count->total);
                    });
}

struct RouteCounts {
  std::vector<Count> aliases;
  std::vector<Count> rules;
};

// Every domain's counts are fetched at once: one task per domain, all started before any
// waiting, each a chain of two reads through the one session (the alias count, then the rule
// count). A task writes only its own slots, and the slots are read after every task is done.
RouteCounts countAllRoutes(const Session& session, const std::vector<httpapi::Domain>& domains) {
  RouteCounts counts{std::vector<Count>(domains.size(), 0), std::vector<Count>(domains.size(), 0)};
  std::latch finished(static_cast<std::ptrdiff_t>(domains.size()));
  for (size_t i = 0; i < domains.size(); ++i) {
    countRoutes(session, domains[i].Name, "aliases",
                [&session, &domains, &counts, &finished, i](Count aliases) {
                  counts.aliases[i] = std::move(aliases);
                  countRoutes(session, domains[i].Name, "rules",
                              [&counts, &finished, i](Count rules) {
                                counts.rules[i] = std::move(rules);
                                finished.count_down();
                              });
                });
  }
  finished.wait();
  return counts;
}

// A cell of the table: the count, or "?" when it could not be had, which is not the same as
// none.
std::string countCell(const Count& count) {
  return count ? std::to_string(*count) : "?";
}

// The counts of one kind that could not be had, as "the rules of example.com" or "the rules of
// 2 domains"; empty when every one was had.
std::string uncountedOf(std::string_view kind, const std::vector<Count>& counts,
                        const std::vector<httpapi::Domain>& domains) {
  size_t failed = 0;
  std::string_view named;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (!counts[i] && failed++ == 0) named = domains[i].Name;
  }
  if (failed == 0) return "";
  if (failed == 1) return fmt::format("the {} of {}", kind, named);
  return fmt::format("the {} of {} domains", kind, failed);
}

// When some counts could not be had, one line that says how many of each kind and the reason
// of the first in the table's order (a row's aliases before its rules), such as "Couldn't count
// the rules of 2 domains: Too many requests; wait a second and try again."
void reportUncounted(std::ostream& err, const RouteCounts& counts,
                     const std::vector<httpapi::Domain>& domains) {
  const Error* first = nullptr;
  for (size_t i = 0; i < domains.size() && first == nullptr; ++i) {
    if (!counts.aliases[i]) {
      first = &counts.aliases[i].error();
    } else if (!counts.rules[i]) {
      first = &counts.rules[i].error();
    }
  }
  if (first == nullptr) return;
  std::vector<std::string> kinds;
  for (std::string part : {uncountedOf("aliases", counts.aliases, domains),
                           uncountedOf("rules", counts.rules, domains)}) {
    if (!part.empty()) kinds.push_back(std::move(part));
  }
  textout::Line(err, "Couldn't count {}: {}", join(kinds, " and "), first->text());
}

}  // namespace

Result<> runOverview(World& world, const OverviewOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto listing = readListing<httpapi::Domain>(
      *session, "/domains", domainFilters(opts.find, opts.needsDNS), !world.jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  if (world.jsonOutput) return textout::Indented(world.io.out, listing->items);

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
              countCell(counts.aliases[i]), countCell(counts.rules[i]),
              domainNote(*world.zone, domain)});
  }
  grid.Flush();
  // After the table, which stays whole: one failed count fails nothing.
  world.io.out.flush();
  reportUncounted(world.io.err, counts, domains);
  return {};
}

}  // namespace odx::commands
