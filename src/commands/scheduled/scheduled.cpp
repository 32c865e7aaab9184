/*
 * Builds the scheduled command group and runs its two subcommands. Each run opens a session, makes
 * its request through the shared operations, and returns the first error it meets. With JSON
 * output the service's data is printed and the run ends there; otherwise the decoded records
 * become a table or a confirmation line.
 */
#include "commands/scheduled/scheduled.h"

#include <fmt/format.h>

#include <ostream>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/scheduled/scheduled_ops.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newScheduledCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "scheduled";
  cmd->shortText = "Emails sent with --send-at that haven't gone out yet";
  cmd->addCommand(newScheduledShowCmd(world));
  cmd->addCommand(newScheduledCancelCmd(world));
  return cmd;
}

// show

std::unique_ptr<cli::Command> newScheduledShowCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show [domain]";
  cmd->shortText =
      "List the emails waiting for their send time, soonest first, one line per recipient";
  cmd->example =
      "  ondrix scheduled show\n"
      "  ondrix scheduled show example.com";
  cmd->args = cli::maximumNArgs(1);
  cmd->completeArgs = completeDomain(world);
  // The world is captured by reference, so it must outlive the command.
  cmd->run = [&world](cli::Command&, const cli::Args& args) {
    // No argument becomes an empty domain, for which scheduledFilter adds no query.
    return runScheduledShow(world, {args.empty() ? std::string() : args[0]});
  };
  return cmd;
}

Result<> runScheduledShow(World& world, const ScheduledShowOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // The last argument is true only for the table, the one path that uses listing->records; JSON
  // output needs just listing->items.
  auto listing = readListing<httpapi::ScheduledSend>(
      *session, scheduledSendsPath, scheduledFilter(opts.domain), !world.jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  // Comes before the check for an empty list, so JSON output gets the items even when there are
  // none, not the sentence below.
  if (world.jsonOutput) return textout::Indented(world.io.out, listing->items);

  const std::vector<httpapi::ScheduledSend>& copies = listing->records;
  if (copies.empty()) {
    textout::OK(world.io.out, world.jsonOutput, "no emails are waiting for their send time");
    return {};
  }
  // In the service's order, which is soonest first.
  textout::Grid grid = textout::Columns(world.io.out, {"SENDS AT", "FROM", "RECIPIENT", "LOG ID"});
  // An email waiting for three recipients takes three rows, each with the log id that cancel
  // expects.
  for (const httpapi::ScheduledSend& copy : copies) {
    grid.Row({formatTime(*world.zone, copy.SendAt, TimeLayout::DateMinuteZone), copy.Sender,
              copy.Recipient, copy.LogID});
  }
  grid.Flush();
  return {};
}

// cancel

std::unique_ptr<cli::Command> newScheduledCancelCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "cancel <log-id>";
  cmd->shortText = "Stop one recipient's copy of a scheduled email from going out";
  cmd->longText =
      "Stop one recipient's copy of a scheduled email from going out. Its log entry shows it as "
      "cancelled.";
  cmd->example = "  ondrix scheduled cancel log_01jb2m0a1b2c3d4e5f6g7h8j9k";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeScheduledLogId(world);
  cmd->run = [&world](cli::Command&, const cli::Args& args) {
    // args[0] relies on exactArgs(1) above.
    return runScheduledCancel(world, {args[0]});
  };
  return cmd;
}

Result<> runScheduledCancel(World& world, const ScheduledCancelOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // Checked before the request, because the id becomes the last segment of the path that is
  // deleted.
  if (auto named = requireNames({{NameKind::logID, opts.logID}}); !named) return named;
  auto answer = cancelScheduled(*session, opts.logID);
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  // Only the confirmation needs a decoded answer; JSON output has returned with the text as it
  // came.
  auto cancelled = decode<httpapi::ScheduledSend>(*answer);
  if (!cancelled) return std::unexpected(cancelled.error());
  // The recipient as the service names it, not as anything typed.
  textout::OK(world.io.out, world.jsonOutput, "cancelled the email to {}; it won't go out",
              cancelled->Recipient);
  return {};
}

}  // namespace odx::commands
