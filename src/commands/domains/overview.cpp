#include "commands/domains/overview.h"

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <latch>
#include <string>
#include <utility>
#include <vector>

#include "commands/common.h"
#include "commands/domains/domain_state.h"
#include "commands/domains/domains_ops.h"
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
  if (!world.jsonOutput) world.process.prepareHeapForBursts();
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
              std::to_string(counts.aliases[i]), std::to_string(counts.rules[i]),
              domainNote(*world.zone, domain)});
  }
  grid.Flush();
  return {};
}

}  // namespace odx::commands
