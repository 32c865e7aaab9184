/*
 * Shows a domain's settings, or changes them when a setting flag is given. The command's run step
 * notes which flags were typed, and runSettings builds a JSON body from those alone. An empty body
 * means a read whose answer is printed as a list; any other body is sent as a PUT to the same
 * path.
 */
#include "commands/domains/settings.h"

#include <fmt/format.h>

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/domains/domain_state.h"
#include "support/quote.h"
#include "textout/textout.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newSettingsCmd(World& world) {
  // The flags write into this object through pointers, and the run step's copy of the shared
  // pointer keeps it alive after this function returns.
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
    // The text alone can't tell a flag given as empty from one not given, since the default is
    // empty too; changed() can.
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
  // The comparison is exact, so "ON" and the empty text are refused like any other word.
  if (value == "on") return true;
  if (value == "off") return false;
  return fail(fmt::format("{} takes on or off, not {}.", flag, quote(value)));
}

void printSettings(std::ostream& out, const platform::TimeZone& zone,
                   const httpapi::Domain& domain) {
  field(out, "Domain", domain.Name);
  field(out, "Connected", formatTime(zone, domain.CreatedAt, TimeLayout::Date));
  field(out, "Forwarding", readiness(domain.ReceivingReady));
  field(out, "Sending", readiness(domain.SendingReady));
  field(out, "Notices to", textOrDash(domain.NotificationEmail));
  field(out, "Record domain", textOrDash(domain.Whitelabel));
  // MXStrict is the reverse of what the line shows: strict means no other MX records, so true
  // prints "off".
  field(out, "Backup MX", domain.MXStrict ? "off" : "on");
  if (std::string note = domainNote(zone, domain); !note.empty()) field(out, "Note", note);
}

}  // namespace

// The session is opened and the domain name checked first, then the whole body is built before
// anything is sent. A bad --backup-mx value therefore also keeps the other settings of the same
// command from being changed.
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
    // Turned round, as in printSettings: --backup-mx on sends "mx_strict": false, and off sends
    // true.
    body["mx_strict"] = !*backupMX;
  }

  std::string path = domainPath(opts.domain);
  if (!body.empty()) {
    auto answer = session->Write("PUT", path, body);
    if (!answer) return std::unexpected(answer.error());
    if (world.jsonOutput) return printRaw(world.io.out, *answer);
    textout::OK(world.io.out, world.jsonOutput, "saved the settings of {}", opts.domain);
    return {};
  }

  auto answer = session->Read(path);
  if (!answer) return std::unexpected(answer.error());
  // JSON output passes the answer on before it is decoded, so it doesn't depend on the fields this
  // program knows.
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  auto envelope = decode<httpapi::DomainEnvelope>(*answer);
  if (!envelope) return std::unexpected(envelope.error());
  printSettings(world.io.out, *world.zone, envelope->domain);
  return {};
}

}  // namespace odx::commands
