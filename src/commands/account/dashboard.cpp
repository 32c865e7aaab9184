/*
 * Builds the dashboard command and runs it: it opens a session, posts for a sign-in link and
 * prints the link with its expiry in the zone that world holds. A failed step returns its error,
 * and no link is printed.
 */
#include "commands/account/dashboard.h"

#include <ostream>

#include "commands/common.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newDashboardCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "dashboard";
  cmd->shortText = "Print a link that opens the dashboard signed in";
  cmd->longText =
      "Print a link that opens the dashboard signed in.\n\n"
      "The link works once and expires soon after. With two-step sign-in on, the dashboard still "
      "asks for your code.";
  cmd->args = cli::noArgs();
  // The handler holds world by reference, so world must outlive the command.
  cmd->run = [&world](cli::Command&, const cli::Args&) { return runDashboard(world, {}); };
  return cmd;
}

Result<> runDashboard(World& world, const DashboardOptions&) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto answer = session->Write("POST", "/account/sign-in-links");
  if (!answer) return std::unexpected(answer.error());
  // JSON output returns before the decode, so it doesn't depend on the answer matching SignInLink.
  if (world.jsonOutput) return printRaw(world.io.out, *answer);

  auto link = decode<httpapi::SignInLink>(*answer);
  if (!link) return std::unexpected(link.error());
  textout::Line(world.io.out, "This link works once, until {}:",
                formatTime(*world.zone, link->ExpiresAt, TimeLayout::MinuteOnDate));
  textout::Line(world.io.out, "  " + link->URL);
  return {};
}

}  // namespace odx::commands
