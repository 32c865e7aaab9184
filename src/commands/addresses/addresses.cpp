/*
 * Defines the alias commands over a World, which carries the streams and the JSON switch to all of
 * them. The builders describe the command line, and their run lambdas copy arguments and flags
 * into an options struct for a run function that needs just the World and those options. Paths,
 * lookups and request bodies come from the shared operations; what is decided here is the order of
 * the checks and the words printed. Edit, pause and resume finish in changeAlias, while show, new
 * and destroy open their own session. Commands that take an existing domain or alias also get
 * shell completion.
 */
#include "commands/addresses/addresses.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/addresses/addresses_ops.h"
#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/domains/domains_ops.h"
#include "commands/prompt.h"
#include "support/strings.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// The common end of edit, pause and resume: finds the alias, sends the changes, and prints
// the answer in JSON mode or else the message as an OK line.
Result<> changeAlias(World& world, std::string_view address, const AliasChanges& changes,
                     std::string_view message) {
  // Callers have finished their own checks by this point, so a wrong flag is reported before a
  // missing key.
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto answer = writeAliasChanges(*session, address, changes);
  if (!answer) return std::unexpected(answer.error());
  // Returns the service's answer untouched and skips the message, so JSON output holds nothing
  // else.
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  // The message is printed as it is: an address may hold "%" or braces.
  textout::OK(world.io.out, world.jsonOutput, message);
  return {};
}

}  // namespace

// The subcommands keep a reference to world in their lambdas, so world must outlive the command
// returned here.
std::unique_ptr<cli::Command> newAddressesCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "addresses";
  cmd->shortText = "Create, change, pause and delete the aliases that forward your email";
  cmd->longText =
      "Create, change, pause and delete the aliases that forward your email.\n\n"
      "Name an alias by its full address. *@<domain> is the catch-all, and a * in the name stands "
      "for one or more\ncharacters, such as sales-*@example.com.";
  cmd->addCommand(newAddressesShowCmd(world));
  cmd->addCommand(newAddressesNewCmd(world));
  cmd->addCommand(newAddressesEditCmd(world));
  cmd->addCommand(newAddressesPauseCmd(world));
  cmd->addCommand(newAddressesResumeCmd(world));
  cmd->addCommand(newAddressesDestroyCmd(world));
  return cmd;
}

// show

std::unique_ptr<cli::Command> newAddressesShowCmd(World& world) {
  // Shared because two parties use it: the flag writes through a plain pointer into it, and the
  // run lambda reads it later. The lambda's copy keeps it alive with the command, as in the other
  // builders here.
  auto opts = std::make_shared<AddressesShowOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show <domain>";
  cmd->shortText = "List a domain's aliases, where each forwards and whether it is paused";
  cmd->example = "  ondrix addresses show example.com";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->flags().stringVar(&opts->find, "find", '\0', "",
                         "only aliases whose name contains this text");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    return runAddressesShow(world, *opts);
  };
  return cmd;
}

namespace {

// "forwarding", "paused · <row>" for a known handling, else "paused".
std::string aliasState(const httpapi::Alias& alias) {
  // Checked first, so a handling value still stored on a forwarding alias is not shown.
  if (alias.Enabled) return "forwarding";
  // Goes through the table by the stored value instead of the typed word, the reverse of
  // findPauseMode. A value without an entry falls through to the plain "paused" below.
  for (const auto& [word, mode] : pauseModes) {
    if (mode.handling == alias.PausedHandling) return fmt::format("paused · {}", mode.row);
  }
  return "paused";
}

// "important email only" and "replies from alias", those that apply, joined by ", ".
std::string aliasOptions(const httpapi::Alias& alias) {
  // Stays empty when neither option is on; the table's textOrDash deals with that case.
  std::vector<std::string> options;
  if (alias.ImportantOnly) options.emplace_back("important email only");
  if (alias.ReplyFromAlias) options.emplace_back("replies from alias");
  return join(options, ", ");
}

}  // namespace

// Takes its steps in a fixed order: the session, the domain name, the request, then the output. A
// missing key is therefore reported before a bad domain.
Result<> runAddressesShow(World& world, const AddressesShowOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // Comes before the listing because the domain is about to become part of a request path.
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // The last argument is true for the table alone, since records are read only on that path. JSON
  // mode needs nothing but the items.
  auto listing = readListing<httpapi::Alias>(*session, aliasesPath(opts.domain),
                                             searchFilter(opts.find), !world.jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  // Has to come before records is used, because in JSON mode readListing was told that they aren't
  // wanted.
  if (world.jsonOutput) return textout::Indented(world.io.out, listing->items);

  // A reference into listing, which lives to the end of the function, so the records aren't
  // copied.
  const std::vector<httpapi::Alias>& aliases = listing->records;
  if (aliases.empty()) {
    textout::Line(world.io.out,
                  "No aliases. Create one with: ondrix addresses new hello@{} <destination>",
                  opts.domain);
    return {};
  }
  textout::Grid grid =
      textout::Columns(world.io.out, {"ADDRESS", "DESTINATIONS", "STATE", "OPTIONS"});
  for (const httpapi::Alias& alias : aliases) {
    // alias.Alias is the name without its domain. The domain as typed is added back, giving the
    // full address that edit, pause, resume and destroy expect.
    grid.Row({alias.Alias + "@" + opts.domain, describeDestinations(alias.Destinations),
              aliasState(alias), textOrDash(aliasOptions(alias))});
  }
  grid.Flush();
  return {};
}

// new

std::unique_ptr<cli::Command> newAddressesNewCmd(World& world) {
  auto opts = std::make_shared<AddressesNewOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "new <address> <destination>...";
  cmd->shortText = "Create an alias that forwards to one or more destinations";
  cmd->longText =
      "Create an alias that forwards to one or more destinations.\n\n"
      "A destination is an email address, or an https:// URL that gets each email as a webhook.";
  cmd->example =
      "  ondrix addresses new hello@example.com you@example.net\n"
      "  ondrix addresses new \"*@example.org\" you@example.net team@example.net\n"
      "  ondrix addresses new orders@example.org https://example.org/mail --important-only";
  cmd->args = cli::minimumNArgs(2);
  cmd->flags().boolVar(&opts->importantOnly, "important-only", '\0', false,
                       "keep only important email, dropping newsletters and promotions");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    // Skips the address at index 0 and takes the rest, so "new" with three arguments stores two
    // destinations. minimumNArgs(2) is what makes begin() + 1 a valid place to start.
    opts->destinations.assign(args.begin() + 1, args.end());
    return runAddressesNew(world, *opts);
  };
  return cmd;
}

Result<> runAddressesNew(World& world, const AddressesNewOptions& opts) {
  // A missing key is reported before a malformed address.
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // The address and destinations go in as typed. A malformed address comes back as this call's
  // error, and nothing has been printed by then.
  auto answer = createAlias(*session, opts.address, opts.destinations, opts.importantOnly);
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  // The destinations as typed, not as the answer lists them.
  textout::OK(world.io.out, world.jsonOutput,
              fmt::format("{} forwards to {}", opts.address,
                          describeDestinations(parseDestinations(opts.destinations))));
  return {};
}

// edit

std::unique_ptr<cli::Command> newAddressesEditCmd(World& world) {
  auto opts = std::make_shared<AddressesEditOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit <address>";
  cmd->shortText = "Change an alias's destinations or options";
  cmd->example =
      "  ondrix addresses edit hello@example.com --to you@example.net --to team@example.net\n"
      "  ondrix addresses edit hello@example.com --important-only=false";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeAliasAddress(world);
  cmd->flags().stringArrayVar(&opts->to, "to", '\0',
                              "forward to this destination instead; repeat for several");
  cmd->flags().boolVar(&opts->importantOnly, "important-only", '\0', false,
                       "keep only important email");
  cmd->flags().boolVar(&opts->replyFromAlias, "reply-from-alias", '\0', false,
                       "let replies go out from this alias (plans with sending)");
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->address = args[0];
    // Asked while running, when the flags have been parsed, and stored beside the values. That way
    // runAddressesEdit can be called without a command, yet still tell --important-only=false from
    // a flag left out.
    opts->toGiven = self.changed("to");
    opts->importantOnlyGiven = self.changed("important-only");
    opts->replyFromAliasGiven = self.changed("reply-from-alias");
    return runAddressesEdit(world, *opts);
  };
  return cmd;
}

Result<> runAddressesEdit(World& world, const AddressesEditOptions& opts) {
  // A flag given with its default value is still a change: --important-only=false switches off.
  AliasEdit edit;
  // A field is set only for a flag that was given. With --to alone, the other two keep their
  // initial state and the values in opts are ignored.
  if (opts.toGiven) edit.destinations = opts.to;
  if (opts.importantOnlyGiven) edit.importantOnly = opts.importantOnly;
  if (opts.replyFromAliasGiven) edit.replyFromAlias = opts.replyFromAlias;
  // A refusal from editChanges ends the command before changeAlias opens a session, so no request
  // is made for it.
  auto changes = editChanges(edit, Reader::person);
  if (!changes) return std::unexpected(changes.error());
  return changeAlias(world, opts.address, *changes, "saved " + opts.address);
}

// pause

std::unique_ptr<cli::Command> newAddressesPauseCmd(World& world) {
  auto opts = std::make_shared<AddressesPauseOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "pause <address>";
  cmd->shortText = "Stop an alias forwarding until you resume it";
  cmd->longText =
      "Stop an alias forwarding until you resume it. --mode sets what happens to the email sent "
      "to it meanwhile:\n\n"
      "  return    the sender gets a bounce saying this address doesn't accept email\n"
      "  hold      the sending server retries for 1 to 5 days, so the email arrives if you resume "
      "in time\n"
      "  discard   the sender sees it as delivered, and we discard it";
  cmd->example = "  ondrix addresses pause hello@example.com --mode hold";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeAliasAddress(world);
  // This default goes through the same lookup as a typed word, so it must remain one that
  // pauseModes holds, or a plain pause would fail.
  cmd->flags().stringVar(&opts->mode, "mode", '\0', "return",
                         "return, hold or discard the email sent to it");
  // Completion offers the words straight from pauseModes, each with its row text as the
  // description, so a mode added there turns up by itself. The long help and the flag's own text
  // name the modes by hand and need changing along with the table.
  std::vector<cli::Candidate> modes;
  for (const auto& [word, mode] : pauseModes)
    modes.push_back({std::string(word), std::string(mode.row)});
  // The candidates are handed over here, so modes must not be used after this line.
  cmd->completeFlag("mode", completeChoices(std::move(modes)));
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    return runAddressesPause(world, *opts);
  };
  return cmd;
}

// Works out the changes first, so an unknown mode is refused before a session is opened or the
// alias is looked up.
Result<> runAddressesPause(World& world, const AddressesPauseOptions& opts) {
  auto changes = pauseChanges(opts.mode);
  if (!changes) return std::unexpected(changes.error());
  // pauseChanges has already accepted this word, and the lookup counts on that, as mode is
  // dereferenced below without a test. Both must go on accepting the same words.
  const PauseMode* mode = findPauseMode(opts.mode);
  return changeAlias(world, opts.address, *changes,
                     fmt::format("paused {}. {}", opts.address, mode->outcome));
}

// resume

std::unique_ptr<cli::Command> newAddressesResumeCmd(World& world) {
  auto opts = std::make_shared<AddressesResumeOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "resume <address>";
  cmd->shortText = "Start a paused alias forwarding again";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeAliasAddress(world);
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    return runAddressesResume(world, *opts);
  };
  return cmd;
}

Result<> runAddressesResume(World& world, const AddressesResumeOptions& opts) {
  // Sends "enabled" and nothing else; the request leaves the alias's stored pause handling
  // unmentioned.
  return changeAlias(world, opts.address, {{"enabled", true}}, opts.address + " forwards again.");
}

// destroy

std::unique_ptr<cli::Command> newAddressesDestroyCmd(World& world) {
  auto opts = std::make_shared<AddressesDestroyOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "destroy <address>";
  cmd->shortText = "Delete an alias; its email stops forwarding at once";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeAliasAddress(world);
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the address to confirm");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    return runAddressesDestroy(world, *opts);
  };
  return cmd;
}

// Opens the session first, so a missing key ends the command before anybody is asked to type the
// address.
Result<> runAddressesDestroy(World& world, const AddressesDestroyOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  // The question is passed as a callback, not asked beforehand, which leaves destroyAlias to
  // choose when to ask it. The lambda captures by reference, so it is valid for the length of this
  // call and must not be stored.
  auto deleted = destroyAlias(*session, opts.address,
                              [&] { return confirm(world.io, opts.address, opts.yes); });
  // Whatever stopped the deletion is returned as it came, and the success line below is skipped.
  if (!deleted) return deleted;
  // The one OK call here that JSON mode can reach, since changeAlias and runAddressesNew return
  // earlier with the service's answer. The flag passed along therefore matters in this place.
  textout::OK(world.io.out, world.jsonOutput, "deleted " + opts.address);
  return {};
}

}  // namespace odx::commands
