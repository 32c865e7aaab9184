/*
 * Builds the plan command and prints the account's plan, its next date, the email and the limits.
 * The account comes from one fetchAccount call; JSON output passes on its raw answer, and the text
 * output is made from the decoded record.
 */
#include "commands/account/plan.h"

#include <fmt/format.h>

#include <ostream>

#include "commands/account/account_ops.h"
#include "commands/common.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newPlanCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "plan";
  cmd->shortText = "Show your plan and its limits";
  cmd->args = cli::noArgs();
  cmd->run = [&world](cli::Command&, const cli::Args&) { return runPlan(world, {}); };
  return cmd;
}

std::string limitText(int64_t limit, std::string_view unit) {
  if (limit == 0) return "none";
  // The unit brings its own leading blank, as nothing is put between: 500 and " a month" give "500
  // a month".
  return fmt::format("{}{}", limit, unit);
}

Result<> runPlan(World& world, const PlanOptions&) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto fetched = fetchAccount(*session);
  if (!fetched) return std::unexpected(fetched.error());
  if (world.jsonOutput) return printRaw(world.io.out, fetched->first);

  const httpapi::Account& account = fetched->second;
  const httpapi::AccountPlan& plan = account.Plan;
  field(world.io.out, "Plan",
        plan.Cycle.empty() ? plan.Title : fmt::format("{} ({})", plan.Title, plan.Cycle));
  // The end date is tested first, so a subscription that carries both dates shows only when it
  // ends.
  if (!account.Subscription.EndsAt.empty()) {
    field(world.io.out, "Ends on",
          formatTime(*world.zone, account.Subscription.EndsAt, TimeLayout::Date));
  } else if (!account.Subscription.RenewsAt.empty()) {
    field(world.io.out, "Renews on",
          formatTime(*world.zone, account.Subscription.RenewsAt, TimeLayout::Date));
  }
  field(world.io.out, "Account", account.Email);
  world.io.out << '\n';
  const httpapi::PlanLimits& limits = plan.Limits;
  field(world.io.out, "Domains", limitText(limits.Domains, ""));
  field(world.io.out, "Aliases", limitText(limits.AliasesPerDomain, " per domain"));
  field(world.io.out, "Rules", limitText(limits.RulesPerDomain, " per domain"));
  field(world.io.out, "Forwarded", limitText(limits.ForwardsAMonth, " a month"));
  field(world.io.out, "Sent", limitText(limits.SendsAMonth, " a month"));
  field(world.io.out, "Log history", limitText(limits.LogDays, " days"));
  return {};
}

}  // namespace odx::commands
