/*
 * Lists, creates, changes and revokes the SMTP credentials of a domain through the service's API.
 * Each command builder gives its command a run function that copies the arguments into options and
 * hands them to the matching run function below, which opens a session, checks the names, makes
 * its requests and prints the outcome. Users name a credential by its user name but the API
 * addresses it by id, so edit and revoke look the id up in the domain's list first. A generated
 * password goes two ways: in the request body to the service, and in a separate string to the
 * function that prints the answer.
 */
#include "commands/credentials/credentials.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/prompt.h"
#include "platform/local_time.h"
#include "support/ascii.h"
#include "support/quote.h"
#include "support/rfc3339.h"
#include "support/strings.h"
#include "support/utf8.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// "/domains/<domain>/credentials": the list of a domain's credentials.
std::string credentialsPath(std::string_view domain) {
  return domainPath(domain) + "/credentials";
}

// The API path of the credential ("/domains/<domain>/credentials/<id>"): the first one listed
// whose user name is exactly the one given, in the same case.
Result<std::string> credentialPath(const Session& session, std::string_view domain,
                                   std::string_view username) {
  // Kept in a variable because it serves twice: as the list to read and as the front of the path
  // returned.
  std::string listPath = credentialsPath(domain);
  auto listing = readListing<httpapi::Credential>(session, listPath);
  if (!listing) return std::unexpected(listing.error());
  for (const httpapi::Credential& credential : listing->records) {
    if (credential.Username == username) return fmt::format("{}/{}", listPath, credential.ID);
  }
  // Not finding the name is an error rather than an empty path, so callers stop before they send a
  // PATCH or DELETE.
  return fail(
      fmt::format("{} has no SMTP credential {}. List them with: ondrix credentials show {}",
                  domain, username, domain));
}

// The answer with its keys sorted and the password to show under "password", every other
// number and string as the service wrote it; a null answer stays null unless there is a
// password to show.
Result<> printCredentialJSON(std::ostream& out, std::string_view answer,
                             std::string_view password) {
  // Refuses, with its messages, an answer that is not an object or null.
  if (auto table = httpapi::decodeObject(answer); !table) return std::unexpected(table.error());
  // The blanks around the answer must go first: the cut below takes the first and last characters
  // to be the braces.
  std::string_view object = trim(answer, jsonSpace);
  if (object == "null" && password.empty()) return textout::IndentedSorted(out, object);
  // The text between the braces, so {"id":7} gives "id":7. The cut can't underflow, as what isn't
  // null has passed the check above as an object and so has both braces. A null answer gives no
  // members, and the result is then an object with the password alone.
  std::string members = object == "null" ? "" : std::string(object.substr(1, object.size() - 2));
  // The comma is added only after existing members: an answer of {} or { } would otherwise become
  // {,"password":...}, which isn't JSON.
  if (!password.empty()) {
    // Of a key written twice the last counts, so this replaces any "password" of the answer.
    if (!trim(members, jsonSpace).empty()) members += ',';
    // The JSON library adds the quotes and escapes what needs it: {"id":7} with the password a"b
    // becomes {"id":7,"password":"a\"b"}.
    members += "\"password\":" + nlohmann::json(password).dump();
  }
  return textout::IndentedSorted(out, "{" + members + "}");
}

// The answer to a creation or change. In JSON mode: as printCredentialJSON
// writes it. In text mode: the OK line, the password with the advice
// to store it, then how to reach the SMTP server. The settings are read only after the
// password is out, so that a malformed answer cannot hide a password that is already in use.
Result<> printCredentialAnswer(const World& world, std::string_view answer,
                               std::string_view password, std::string_view okText) {
  std::ostream& out = world.io.out;
  // Returns before any line for people is written, so that the output stays one JSON document.
  if (world.jsonOutput) return printCredentialJSON(out, answer, password);
  textout::OK(out, world.jsonOutput, okText);
  // Empty when the password came from standard input or an edit left it alone; then there is
  // nothing to show.
  if (!password.empty()) {
    out << fmt::format("Password: {}\nStore it now: it won't appear again.\n", password);
  }
  auto envelope = decode<httpapi::SMTPSettingsEnvelope>(answer);
  // The service has already accepted the change by now, so an error from here means its answer
  // couldn't be read, not that the change failed.
  if (!envelope) return std::unexpected(envelope.error());
  // An answer without settings is still a success; the lines on reaching the server are just left
  // out.
  if (!envelope->smtp_settings) return {};
  const httpapi::SMTPSettings& settings = *envelope->smtp_settings;
  field(out, "Server", settings.Host);
  field(out, "Port", fmt::format("{}, {}", settings.Port, upperASCII(settings.Security)));
  field(out, "Username", settings.Login);
  return {};
}

}  // namespace

// The subcommands' run and completion functions hold a reference to world, so world must outlive
// the command returned.
std::unique_ptr<cli::Command> newCredentialsCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "credentials";
  cmd->shortText = "Create, change and revoke the SMTP credentials that send from a domain";
  cmd->longText =
      "Create, change and revoke the SMTP credentials that send from a domain.\n\n"
      "A credential signs in to our SMTP server as <username>@<domain>. It sends only as the "
      "addresses you list, until its\nexpiry date if it has one. Sending is part of paid plans.";
  cmd->addCommand(newCredentialsShowCmd(world));
  cmd->addCommand(newCredentialsNewCmd(world));
  cmd->addCommand(newCredentialsEditCmd(world));
  cmd->addCommand(newCredentialsRevokeCmd(world));
  return cmd;
}

// show

std::unique_ptr<cli::Command> newCredentialsShowCmd(World& world) {
  auto opts = std::make_shared<CredentialsShowOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show <domain>";
  cmd->shortText = "List a domain's SMTP credentials";
  cmd->example = "  ondrix credentials show example.com";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    // Indexed without a check: this relies on exactArgs(1) above.
    opts->domain = args[0];
    return runCredentialsShow(world, *opts);
  };
  return cmd;
}

Result<> runCredentialsShow(World& world, const CredentialsShowOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // Checked before the domain becomes part of a request path. As the session is opened first, a
  // failure there is told before a bad name is.
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // The last argument is false in JSON mode, which prints the items and never looks at the decoded
  // records.
  auto listing = readListing<httpapi::Credential>(*session, credentialsPath(opts.domain), {},
                                                  !world.jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  // Comes before the test for an empty list, so that JSON mode writes the list itself and not the
  // sentence meant for people.
  if (world.jsonOutput) return textout::Indented(world.io.out, listing->items);

  const std::vector<httpapi::Credential>& credentials = listing->records;
  if (credentials.empty()) {
    world.io.out << fmt::format(
        "No SMTP credentials. Create one with: ondrix credentials new {} <username>\n",
        opts.domain);
    return {};
  }
  textout::Grid grid = textout::Columns(
      world.io.out, {"USERNAME", "SENDS AS", "EXPIRES", "CREATED", "SENT THIS MONTH"});
  for (const httpapi::Credential& credential : credentials) {
    // The cells must stay in the order of the headings above. A credential without an expiry date
    // shows "never", and dates are shown in the user's time zone.
    grid.Row({credential.Username, sendsAsText(credential.SendsAs, opts.domain),
              credential.ExpiresAt.empty()
                  ? "never"
                  : formatTime(*world.zone, credential.ExpiresAt, TimeLayout::Date),
              formatTime(*world.zone, credential.CreatedAt, TimeLayout::Date),
              std::to_string(credential.SentThisMonth)});
  }
  grid.Flush();
  return {};
}

// new

std::unique_ptr<cli::Command> newCredentialsNewCmd(World& world) {
  // The flags below write through plain pointers into these options. The run function's copy of
  // the shared pointer keeps them alive after this function returns, so it must go on capturing
  // opts.
  auto opts = std::make_shared<CredentialsNewOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "new <domain> <username>";
  cmd->shortText = "Create an SMTP credential and print its password once";
  cmd->longText =
      "Create an SMTP credential and print its password once.\n\n"
      "Without --sends-as it sends only as <username>@<domain>. The command prints the password "
      "it generates once.\nWith --password-stdin you choose the password instead (15 characters "
      "or more), and the command never prints it.";
  cmd->example =
      "  ondrix credentials new example.com newsletter\n"
      "  ondrix credentials new example.org orders --sends-as orders --sends-as help "
      "--expires 2026-12-31";
  cmd->args = cli::exactArgs(2);
  // Completes the domain alone: the user name is to be a new one, so offering the existing ones
  // would be of no help.
  cmd->completeArgs = completeDomain(world);
  cmd->flags().stringArrayVar(
      &opts->sendsAs, "sends-as", '\0',
      "only send as this address or name on the domain; repeat for several");
  cmd->flags().stringVar(&opts->expires, "expires", '\0', "",
                         "stop working after this day (YYYY-MM-DD)");
  cmd->flags().boolVar(&opts->passwordStdin, "password-stdin", '\0', false,
                       "read the password from stdin instead of generating one");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    opts->username = args[1];
    return runCredentialsNew(world, *opts);
  };
  return cmd;
}

Result<> runCredentialsNew(World& world, const CredentialsNewOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named =
          requireNames({{NameKind::domain, opts.domain}, {NameKind::username, opts.username}});
      !named)
    return named;
  const std::vector<std::string> sendsAs =
      opts.sendsAs.empty() ? std::vector<std::string>{opts.username} : opts.sendsAs;
  nlohmann::json body = {{"username", opts.username},
                         {"sends_as", fullAddresses(sendsAs, opts.domain)}};
  // A bad date fails before a password is read or anything is sent.
  if (!opts.expires.empty()) {
    // The day is taken in the user's time zone. Without --expires the body has no "expires_at" at
    // all.
    auto expires = endOfDay(*world.zone, opts.expires);
    if (!expires) return std::unexpected(expires.error());
    body["expires_at"] = *expires;
  }

  // The password to print, filled only when it is generated here. One read from standard input
  // leaves it empty, which is how the printing function knows to keep silent about it.
  std::string shown;
  if (opts.passwordStdin) {
    auto typed = readSecret(world.io);
    if (!typed) return std::unexpected(typed.error());
    // Checked here so that no message about it, the JSON encoder's included, quotes its bytes.
    if (!isValidUtf8(*typed)) {
      return fail(
          "The password on standard input isn't UTF-8 text. Save it as UTF-8, then pipe "
          "it in again.");
    }
    body["password"] = std::move(*typed);
  } else {
    auto generated = generatePassword();
    if (!generated) return std::unexpected(generated.error());
    // Copied into the body before the move on the next line empties the generated value; the other
    // way round, the service would be sent a password the user never sees.
    body["password"] = *generated;
    shown = std::move(*generated);
  }

  auto answer = session->Write("POST", credentialsPath(opts.domain), body);
  // On failure the generated password is dropped unprinted, so that nobody stores one for a
  // credential the service didn't confirm.
  if (!answer) return std::unexpected(answer.error());
  return printCredentialAnswer(world, *answer, shown,
                               fmt::format("created {}@{}", opts.username, opts.domain));
}

// edit

std::unique_ptr<cli::Command> newCredentialsEditCmd(World& world) {
  // Shared with the run function for the same reason as in the new command: the flags point into
  // it.
  auto opts = std::make_shared<CredentialsEditOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit <domain> <username>";
  cmd->shortText = "Change the addresses, expiry or password of an SMTP credential";
  cmd->example =
      "  ondrix credentials edit example.org orders --sends-as orders --sends-as help\n"
      "  ondrix credentials edit example.org orders --expires never\n"
      "  ondrix credentials edit example.org newsletter --new-password";
  cmd->args = cli::exactArgs(2);
  // Offers the domain's existing user names for the second argument, as the credential must
  // already be there.
  cmd->completeArgs = completeDomainAndCredential(world);
  cmd->flags().stringArrayVar(&opts->sendsAs, "sends-as", '\0',
                              "send only as these addresses; repeat for several");
  cmd->flags().stringVar(&opts->expires, "expires", '\0', "",
                         "stop working after this day (YYYY-MM-DD), or never");
  cmd->flags().boolVar(&opts->newPassword, "new-password", '\0', false,
                       "replace the password with a new generated one");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    opts->username = args[1];
    return runCredentialsEdit(world, *opts);
  };
  return cmd;
}

Result<> runCredentialsEdit(World& world, const CredentialsEditOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named =
          requireNames({{NameKind::domain, opts.domain}, {NameKind::username, opts.username}});
      !named)
    return named;
  // Only what the flags change; the list of addresses is replaced whole.
  nlohmann::json body = nlohmann::json::object();
  // Without --sends-as the key is left out, which asks for no change. An empty list is therefore
  // never sent.
  if (!opts.sendsAs.empty()) body["sends_as"] = fullAddresses(opts.sendsAs, opts.domain);
  // Three cases: "never" sends null to remove the expiry, a date sends the end of that day, and an
  // empty value leaves the key out so that the expiry stays as it is.
  if (opts.expires == "never") {
    body["expires_at"] = nullptr;
  } else if (!opts.expires.empty()) {
    auto expires = endOfDay(*world.zone, opts.expires);
    if (!expires) return std::unexpected(expires.error());
    body["expires_at"] = *expires;
  }
  // Stays empty unless --new-password is given, so that other edits print no password.
  std::string shown;
  if (opts.newPassword) {
    auto generated = generatePassword();
    if (!generated) return std::unexpected(generated.error());
    body["password"] = *generated;
    shown = std::move(*generated);
  }
  // Tested on the finished body rather than on the flags, so --expires with an empty value counts
  // as no change too. It comes before the look-up, which would be a request for nothing.
  if (body.empty()) {
    return fail(
        "Nothing to change. Pass a flag, such as --expires; see ondrix credentials edit --help.");
  }

  // The look-up reads the domain's list, so an edit makes a read before its PATCH, and an unknown
  // user name ends here with nothing changed.
  auto path = credentialPath(*session, opts.domain, opts.username);
  if (!path) return std::unexpected(path.error());
  auto answer = session->Write("PATCH", *path, body);
  if (!answer) return std::unexpected(answer.error());
  return printCredentialAnswer(world, *answer, shown,
                               fmt::format("saved {}@{}", opts.username, opts.domain));
}

// revoke

std::unique_ptr<cli::Command> newCredentialsRevokeCmd(World& world) {
  auto opts = std::make_shared<CredentialsRevokeOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "revoke <domain> <username>";
  cmd->shortText = "Delete an SMTP credential; our SMTP server refuses it from then on";
  cmd->args = cli::exactArgs(2);
  cmd->completeArgs = completeDomainAndCredential(world);
  // Off unless given, so that by default the user must confirm.
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the username to confirm");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    opts->username = args[1];
    return runCredentialsRevoke(world, *opts);
  };
  return cmd;
}

Result<> runCredentialsRevoke(World& world, const CredentialsRevokeOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named =
          requireNames({{NameKind::domain, opts.domain}, {NameKind::username, opts.username}});
      !named)
    return named;
  // Found first, so that nobody is asked to confirm a credential that isn't there.
  auto path = credentialPath(*session, opts.domain, opts.username);
  if (!path) return std::unexpected(path.error());
  // Must stay ahead of the DELETE: a confirmation that fails returns here, with the credential
  // untouched. The user name is what has to be typed, unless --yes was passed.
  if (auto confirmed = confirm(world.io, opts.username, opts.yes); !confirmed) return confirmed;
  if (auto deleted = session->Write("DELETE", *path); !deleted) {
    return std::unexpected(deleted.error());
  }
  textout::OK(world.io.out, world.jsonOutput,
              fmt::format("revoked {}@{}", opts.username, opts.domain));
  return {};
}

// Helpers

std::vector<std::string> fullAddresses(const std::vector<std::string>& entries,
                                       std::string_view domain) {
  std::vector<std::string> addresses;
  addresses.reserve(entries.size());
  for (const std::string& entry : entries) {
    addresses.push_back(entry.find('@') == std::string::npos ? fmt::format("{}@{}", entry, domain)
                                                             : entry);
  }
  return addresses;
}

Result<std::string> endOfDay(const platform::TimeZone& zone, std::string_view date) {
  // Both refusals below use this, so that a date that can't be read and one too late get the same
  // message.
  auto refuse = [date] {
    return fail(
        fmt::format("Write the date as YYYY-MM-DD, such as 2026-12-31, not {}.", quote(date)));
  };
  std::optional<CivilDate> day = parseDate(date);
  if (!day) return refuse();
  // The start of the next day as the zone's rules place it (a midnight the clocks skip moves on
  // by the hour skipped). One second before is the day's end, however many hours the day had.
  constexpr std::time_t secondsPerDay = 24 * 60 * 60;
  // The day is added to the calendar time, before the zone is applied, and not to an instant. For
  // 2026-12-31 one hour east of UTC, the next local midnight is 23:00:00 UTC on the 31st, and the
  // result below is 22:59:59 UTC.
  std::time_t start = zone.localInstant(civilSeconds(*day) + secondsPerDay);
  // RFC 3339 has four digits for the year: the last day of 9999 west of UTC ends beyond it.
  constexpr std::time_t lastSecondOf9999 = 253402300799;
  // The instant is tested, not the date typed. In UTC, 9999-12-31 gives exactly 253402300799 and
  // passes; five hours west it gives 18000 seconds more and is refused.
  if (start - 1 > lastSecondOf9999) return refuse();
  return formatRFC3339(start - 1, 0);
}

std::string sendsAsText(const std::vector<std::string>& sendsAs, std::string_view domain) {
  // At most this many addresses are spelled out, to keep the table's column narrow.
  constexpr size_t shown = 3;
  const std::string onDomain = fmt::format("@{}", domain);
  std::vector<std::string> names;
  for (size_t i = 0; i < sendsAs.size() && i < shown; ++i) {
    std::string_view address = sendsAs[i];
    if (address.ends_with(onDomain)) address.remove_suffix(onDomain.size());
    names.emplace_back(address);
  }
  std::string text = join(names, ", ");
  // Five addresses read "a, b, c and 2 more". Exactly three get no ending, and an empty list gives
  // an empty text.
  if (sendsAs.size() > shown) text = fmt::format("{} and {} more", text, sendsAs.size() - shown);
  return text;
}

}  // namespace odx::commands
