/*
 * Lists a domain's latest email or shows one entry in full. The command's handler fills the
 * options from the arguments, and runActivity opens the session, checks the names and picks the
 * path: with a log id it reads that entry, without one a page of the latest. Both paths pass on
 * the raw answer for JSON output, and otherwise decode it and print it as fields and grids, with
 * times in the zone that world holds.
 */
#include "commands/activity/activity.h"

#include <fmt/format.h>

#include <ostream>
#include <vector>

#include "commands/activity/activity_ops.h"
#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "support/strings.h"
#include "textout/terminal_safe.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// The most code points of a subject the list shows; a longer one ends in "…".
constexpr size_t subjectWidth = 40;

// The status of the last event, in lower case; "-" without events.
std::string latestStatus(const httpapi::LogEntry& entry) {
  if (entry.Events.empty()) return "-";
  // Picked by position, with no dates compared, so it rests on the answer listing the events
  // oldest first.
  return lowerCase(entry.Events.back().Status);
}

// Where the email went: the destination of a forwarded email, else its recipient.
std::string deliveredTo(const httpapi::LogEntry& entry) {
  return entry.Destination ? entry.Destination->Email : entry.Recipient.Email;
}

// The alias a forwarded email came in on; empty for email that wasn't forwarded.
std::string viaAlias(const httpapi::LogEntry& entry) {
  // Read together with deliveredTo: email to alias A forwarded to mailbox B shows B under TO and A
  // under VIA, while email without a destination shows its recipient under TO and a dash under
  // VIA.
  return entry.Destination ? entry.Recipient.Email : "";
}

void printLogEntries(std::ostream& out, const platform::TimeZone& zone,
                     const std::vector<httpapi::LogEntry>& entries) {
  textout::Grid grid =
      textout::Columns(out, {"STATUS", "TO", "VIA", "FROM", "SUBJECT", "DATE", "TYPE", "ID"});
  for (const httpapi::LogEntry& entry : entries) {
    // The cells must keep the order of the headings given to Columns; a new column needs a change
    // in both places.
    grid.Row({latestStatus(entry), deliveredTo(entry), textOrDash(viaAlias(entry)),
              entry.Sender.Email, textout::terminalSafeShortened(entry.Subject, subjectWidth),
              formatTime(zone, entry.CreatedAt, TimeLayout::DateMinute), entry.Kind, entry.ID});
  }
  grid.Flush();
}

// One entry in full: its fields, then its delivery events as a table whose header is printed
// even when there are none.
void printLogEntry(std::ostream& out, const platform::TimeZone& zone,
                   const httpapi::LogEntry& entry) {
  field(out, "Log ID", entry.ID);
  field(out, "Date", formatTime(zone, entry.CreatedAt, TimeLayout::DateSecond));
  field(out, "From", entry.Sender.Email);
  // The same test as in deliveredTo and viaAlias, so the list and the full view agree on what
  // counts as forwarded.
  if (entry.Destination) {
    field(out, "Alias", entry.Recipient.Email);
    field(out, "Forwarded to", entry.Destination->Email);
  } else {
    field(out, "To", entry.Recipient.Email);
  }
  field(out, "Subject", entry.Subject);
  field(out, "Type", entry.Kind);
  field(out, "Message-ID", textOrDash(entry.MessageID));
  // The line is left out when there are no checks. Otherwise each check is one piece, such as "spf
  // pass (example.com)", and the pieces are joined with commas.
  if (!entry.Authentication.empty()) {
    std::vector<std::string> checks;
    checks.reserve(entry.Authentication.size());
    for (const httpapi::SenderCheck& check : entry.Authentication) {
      checks.push_back(fmt::format("{} {} ({})", check.Method, check.Result, check.Domain));
    }
    field(out, "Sender checks", join(checks, ", "));
  }
  // The stored copy is optional; its link is shown with the time it expires, since it's of no use
  // after that.
  if (entry.StoredMessage) {
    field(
        out, "Stored copy",
        fmt::format("{} (until {})", entry.StoredMessage->Link,
                    formatTime(zone, entry.StoredMessage->LinkExpiresAt, TimeLayout::DateMinute)));
  }
  out << '\n';
  textout::Grid grid = textout::Columns(out, {"DATE", "STATUS", "REMOTE SERVER", "MESSAGE"});
  for (const httpapi::LogEvent& event : entry.Events) {
    grid.Row({formatTime(zone, event.CreatedAt, TimeLayout::DateMinute), lowerCase(event.Status),
              textOrDash(event.RemoteHost), event.Message});
  }
  grid.Flush();
}

// opts.logId must be set, as it is dereferenced without a test; runActivity calls this only when
// it is.
Result<> showLogEntry(const World& world, const Session& session, const ActivityOptions& opts) {
  auto answer = session.Read(logEntryPath(opts.domain, *opts.logId));
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  auto entry = decode<httpapi::LogEntry>(*answer);
  if (!entry) return std::unexpected(entry.error());
  printLogEntry(world.io.out, *world.zone, *entry);
  return {};
}

// One page of the latest entries: the service's order, no cursor followed.
Result<> listLatest(const World& world, const Session& session, const ActivityOptions& opts) {
  auto answer = session.Read(latestLogsPath(opts.domain, opts.find, opts.last));
  if (!answer) return std::unexpected(answer.error());
  // JSON output leaves before the test for an empty list, so a script gets the service's answer
  // and not the sentence below.
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  auto latest = decode<httpapi::LogEntriesEnvelope>(*answer);
  if (!latest) return std::unexpected(latest.error());
  if (latest->data.empty()) {
    world.io.out << "No email yet.\n";
    return {};
  }
  printLogEntries(world.io.out, *world.zone, latest->data);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newActivityCmd(World& world) {
  // The flags write through pointers into these options when the command line is parsed, after
  // this function has returned. The handler's copy of the shared pointer keeps them alive until
  // then.
  auto opts = std::make_shared<ActivityOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "activity <domain> [<log id>]";
  cmd->shortText = "List the latest email to and from a domain, or show one in full";
  cmd->longText =
      "List the latest email to and from a domain, newest first, or show one in full with its "
      "log id: every\ndelivery event, what the sender checks found, and a link to the stored "
      "copy when we kept one.";
  cmd->example =
      "  ondrix activity example.com\n"
      "  ondrix activity example.com --find invoice --last 100\n"
      "  ondrix activity example.com log_01jb2kq7w3m4n5p6q7r8s9t0vw";
  cmd->args = cli::rangeArgs(1, 2);
  cmd->completeArgs = completeDomain(world);
  // The '\0' means no one-letter form; roffFlags then shows the long name alone.
  cmd->flags().stringVar(&opts->find, "find", '\0', "",
                         "only email whose addresses or subject contain this text");
  cmd->flags().intVar(&opts->last, "last", '\0', defaultLogEntries,
                      "how many of the latest emails to list, up to 250");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    // rangeArgs(1, 2) lets the handler read args[0] without a test. With one argument logId stays
    // unset, which is what makes runActivity list.
    opts->domain = args[0];
    if (args.size() > 1) opts->logId = args[1];
    return runActivity(world, *opts);
  };
  return cmd;
}

Result<> runActivity(World& world, const ActivityOptions& opts) {
  // The session is opened before the names are checked, so when both would fail, the session's
  // error is the one reported.
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // A log id given empty is refused rather than read as none.
  if (opts.logId) {
    if (auto named = requireNames({{NameKind::logID, *opts.logId}}); !named) return named;
  }
  // With a log id, find and last have no effect, since showLogEntry reads only the domain and the
  // id.
  if (opts.logId) return showLogEntry(world, *session, opts);
  return listLatest(world, *session, opts);
}

}  // namespace odx::commands
