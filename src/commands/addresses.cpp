/*
 * Builds the command group for a domain's aliases, together with the alias operations its commands
 * are made of. A subcommand's builder ties flags to an options struct, and its run lambda adds the
 * positional arguments and calls a run function; resume goes straight to changeAlias instead. The
 * run functions open a session, let the shared operations turn an address into a path and a
 * request, and print the outcome. Edit, pause and resume all end in changeAlias. Failures travel
 * up as Result errors, so a success message is printed only after the request has gone through.
 */
#include "commands/addresses.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <ostream>

#include "commands/domains.h"
#include "commands/prompt.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/utf8.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// Shown in splitAddress's error as the pattern of a full address.
constexpr std::string_view exampleAddress = "hello@example.com";

// Declared ahead so that newAddressesCmd can come first and attach them; the bodies follow in the
// same unnamed namespace, command by command.
std::unique_ptr<cli::Command> newAddressesShowCmd(IO& io);
std::unique_ptr<cli::Command> newAddressesNewCmd(IO& io);
std::unique_ptr<cli::Command> newAddressesEditCmd(IO& io);
std::unique_ptr<cli::Command> newAddressesPauseCmd(IO& io);
std::unique_ptr<cli::Command> newAddressesDestroyCmd(IO& io);
// Needed this early because the resume lambda in newAddressesCmd calls it, while its body stands
// at the end of the file.
Result<> changeAlias(IO& io, std::string_view address, const AliasChanges& changes,
                     std::string_view message);

}  // namespace

// Returns the group with its subcommands attached. Their run lambdas hold io by reference, so io
// must outlive the returned command.
std::unique_ptr<cli::Command> newAddressesCmd(IO& io) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "addresses";
  cmd->shortText = "Create, change, pause and delete the aliases that forward your email";
  cmd->longText =
      "Create, change, pause and delete the aliases that forward your email.\n\n"
      "Name an alias by its full address. *@<domain> is the catch-all, and a * in the name stands "
      "for one or more\ncharacters, such as sales-*@example.com.";

  // Resume has no flags and no texts beyond its Short, so it is built here.
  auto resume = std::make_unique<cli::Command>();
  resume->use = "resume <address>";
  resume->shortText = "Start a paused alias forwarding again";
  resume->args = cli::exactArgs(1);
  // Reading args[0] relies on exactArgs(1) above; loosening that check would leave nothing to
  // guarantee the element.
  resume->run = [&io](cli::Command&, const cli::Args& args) {
    const std::string& address = args[0];
    // Just "enabled" is sent. The pause mode isn't mentioned in the request, so resuming doesn't
    // choose a new one.
    return changeAlias(io, address, {{"enabled", true}}, address + " forwards again.");
  };

  cmd->addCommand(newAddressesShowCmd(io));
  cmd->addCommand(newAddressesNewCmd(io));
  cmd->addCommand(newAddressesEditCmd(io));
  cmd->addCommand(newAddressesPauseCmd(io));
  // resume is moved from here, so its fields have to be filled in above this line.
  cmd->addCommand(std::move(resume));
  cmd->addCommand(newAddressesDestroyCmd(io));
  return cmd;
}

// Shared alias operations

Result<AliasAddress> splitAddress(std::string_view address) {
  size_t at = address.rfind('@');
  // Both halves must hold something. "@example.com" stops at index 0, and "hello@" has its "@" at
  // index 5 with a size of 6, so at + 1 equals the size.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
    return fail(fmt::format("Write the address in full, such as {}, not {}.", exampleAddress,
                            quote(address)));
  }
  return AliasAddress{std::string(address.substr(0, at)), std::string(address.substr(at + 1))};
}

std::vector<httpapi::Destination> parseDestinations(const std::vector<std::string>& texts) {
  std::vector<httpapi::Destination> destinations;
  destinations.reserve(texts.size());
  for (const std::string& text : texts) {
    bool webhook = text.starts_with("https://") || text.starts_with("http://");
    // Filled by position: the type first, then the text exactly as given.
    destinations.push_back({webhook ? "webhook" : "email", text});
  }
  return destinations;
}

// Leaves the type out, because the address alone shows a reader whether it is a URL or a mailbox.
// Both the show table and the message after new use it.
std::string describeDestinations(const std::vector<httpapi::Destination>& destinations) {
  std::vector<std::string> addresses;
  addresses.reserve(destinations.size());
  for (const httpapi::Destination& destination : destinations) {
    addresses.push_back(destination.Address);
  }
  return join(addresses, ", ");
}

nlohmann::json destinationsJSON(const std::vector<httpapi::Destination>& destinations) {
  // Started as an array on purpose: a default json value is null, and an empty vector would then
  // be sent as null instead of [].
  nlohmann::json list = nlohmann::json::array();
  for (const httpapi::Destination& destination : destinations) {
    // nlohmann turns a list of pairs that each begin with a string into an object, so this appends
    // one object with two keys, not two nested arrays.
    list.push_back({{"type", destination.Type}, {"address", destination.Address}});
  }
  return list;
}

namespace {

// The next unit of a name for comparison, advancing pos: a code point folded with Unicode simple
// case folding, or, for a byte that starts no valid UTF-8 sequence, that byte set apart from
// every code point, so that it only ever equals the same byte.
uint32_t nextFoldedUnit(std::string_view text, size_t& pos) {
  // One past U+10FFFF, the last Unicode code point. An invalid byte 0xFF becomes 0x1100FF, a value
  // that no folded code point can reach.
  constexpr uint32_t invalidByteBase = 0x110000;
  DecodedRune decoded = decodeRune(text, pos);
  // Advanced before the validity check, so that an invalid byte is stepped over as well and
  // equalFold's loop moves on.
  pos += decoded.size;
  if (!decoded.valid) return invalidByteBase + static_cast<uint32_t>(decoded.rune);
  // Simple folding maps one code point to one code point, which keeps the comparison unit by unit.
  // Spellings that differ in length stay different: "ß" doesn't equal "ss".
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(decoded.rune), U_FOLD_CASE_DEFAULT));
}

// Walks both texts with a position for each, because letters that fold together can differ in byte
// length: the Kelvin sign takes three bytes and equals the one-byte "k". Comparing the sizes first
// would therefore reject names that match.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (nextFoldedUnit(a, i) != nextFoldedUnit(b, j)) return false;
  }
  // The loop stops when either text runs out, so both must be used up. "sales" against "sales-eu"
  // leaves it with i and j at 5, and j is still short of 8.
  return i == a.size() && j == b.size();
}

// The collection that show reads and createAlias posts to; aliasPath adds an id to it to name one
// alias.
std::string aliasesPath(std::string_view domain) {
  return domainPath(domain) + "/aliases";
}

}  // namespace

// Changing or deleting an alias needs its id, which nobody types, so the address is split, its
// domain's aliases are searched, and the id comes from the match. A malformed address fails at the
// split, before any request.
Result<std::string> aliasPath(const Session& session, std::string_view address) {
  auto split = splitAddress(address);
  if (!split) return std::unexpected(split.error());
  std::string listPath = aliasesPath(split->domain);
  // The search is sent even for "*": the service matches the text, not a pattern.
  auto items = session.ReadAll(listPath, {{"query", split->name}});
  if (!items) return std::unexpected(items.error());
  auto aliases = decodeEach<httpapi::Alias>(*items);
  if (!aliases) return std::unexpected(aliases.error());
  // The search only narrows the list. Looking for "sales" can also bring back "sales-eu", so the
  // whole name is compared here; taking the first result as it came could change or delete the
  // wrong alias.
  for (const httpapi::Alias& alias : *aliases) {
    if (equalFold(alias.Alias, split->name)) return fmt::format("{}/{}", listPath, alias.ID);
  }
  return fail(fmt::format("{} isn't an alias on {}.", address, split->domain));
}

// Sends the alias without looking it up first, so whether an address that already exists is
// accepted is for the service to decide. Its refusal comes back as the error of Write.
Result<std::string> createAlias(const Session& session, std::string_view address,
                                const std::vector<std::string>& destinations, bool importantOnly) {
  auto split = splitAddress(address);
  if (!split) return std::unexpected(split.error());
  nlohmann::json body = {
      {"alias", split->name},
      {"destinations", destinationsJSON(parseDestinations(destinations))},
  };
  // Left out instead of sent as false, so a plain new says nothing about this setting.
  if (importantOnly) body["important_only"] = true;
  return session.Write("POST", aliasesPath(split->domain), body);
}

// The pointer leads into the constexpr pauseModes table, which lives as long as the program, so a
// caller may keep it and must not free it.
const PauseMode* findPauseMode(std::string_view word) {
  // Bound by reference for the sake of the return below: with a copied pair, the address of mode
  // would be that of a loop variable about to vanish.
  for (const auto& [modeWord, mode] : pauseModes) {
    if (modeWord == word) return &mode;
  }
  return nullptr;
}

// Enabled is looked at first, so a PausedHandling still set on a forwarding alias doesn't show.
std::string aliasState(const httpapi::Alias& alias) {
  if (alias.Enabled) return "forwarding";
  for (const auto& [word, mode] : pauseModes) {
    // The table is read backwards here, from the stored value to its words: "defer" gives "paused
    // · holding email".
    if (mode.handling == alias.PausedHandling) return fmt::format("paused · {}", mode.row);
  }
  // Reached for a handling the table doesn't hold, so the alias still shows as paused, without a
  // made-up reason.
  return "paused";
}

// Gives an empty text when neither option applies, which runShow passes through textOrDash to fill
// the cell.
std::string aliasOptions(const httpapi::Alias& alias) {
  std::vector<std::string> options;
  if (alias.ImportantOnly) options.emplace_back("important email only");
  if (alias.ReplyFromAlias) options.emplace_back("replies from alias");
  return join(options, ", ");
}

// Makes two trips to the service, one to find the id and one to change the alias. When the first
// fails, nothing is written.
Result<std::string> writeAliasChanges(const Session& session, std::string_view address,
                                      const AliasChanges& changes) {
  auto path = aliasPath(session, address);
  if (!path) return std::unexpected(path.error());
  // A map with string keys converts to a JSON object, so a map holding just "enabled" becomes an
  // object with that one key.
  return session.Write("PUT", *path, nlohmann::json(changes));
}

// Checks the mode word without a session, so a mistyped one is caught before anything is sent.
Result<AliasChanges> pauseChanges(std::string_view mode) {
  const PauseMode* found = findPauseMode(mode);
  if (found == nullptr) {
    return fail(fmt::format("The pause mode is return, hold or discard, not {}.", quote(mode)));
  }
  // Both settings travel in one request. For "hold" they are "enabled" false and "paused_handling"
  // "defer", the service's word and not the one typed.
  return AliasChanges{{"enabled", false}, {"paused_handling", std::string(found->handling)}};
}

namespace {

// show

struct ShowOptions {
  std::string domain;
  // Empty when --find isn't given, and the listing is then not narrowed.
  std::string find;
};

Result<> runShow(IO& io, const ShowOptions& opts);

std::unique_ptr<cli::Command> newAddressesShowCmd(IO& io) {
  // The flag writes through a plain pointer into opts, and the lambda's shared_ptr keeps opts
  // alive for as long as the command holds its run function. The other builders below depend on
  // the same arrangement.
  auto opts = std::make_shared<ShowOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show <domain>";
  cmd->shortText = "List a domain's aliases, where each forwards and whether it is paused";
  cmd->example = "  ondrix addresses show example.com";
  cmd->args = cli::exactArgs(1);
  cmd->flags().stringVar(&opts->find, "find", '\0', "",
                         "only aliases whose name contains this text");
  cmd->run = [&io, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    return runShow(io, *opts);
  };
  return cmd;
}

Result<> runShow(IO& io, const ShowOptions& opts) {
  auto session = openSession();
  if (!session) return std::unexpected(session.error());
  auto items = session->ReadAll(aliasesPath(opts.domain), searchFilter(opts.find));
  if (!items) return std::unexpected(items.error());
  // JSON mode prints the records as received, before they are decoded into aliases, so fields the
  // Alias type doesn't model are not lost.
  if (textout::jsonOutput) return textout::Indented(io.out, *items);

  auto aliases = decodeEach<httpapi::Alias>(*items);
  if (!aliases) return std::unexpected(aliases.error());
  // JSON output has returned by now, so this hint never mixes with it.
  if (aliases->empty()) {
    io.out << fmt::format(
        "No aliases. Create one with: ondrix addresses new hello@{} <destination>\n", opts.domain);
    return {};
  }
  textout::Grid grid = textout::Columns(io.out, {"ADDRESS", "DESTINATIONS", "STATE", "OPTIONS"});
  for (const httpapi::Alias& alias : *aliases) {
    // The service's alias field holds the name alone, the same part aliasPath compares. Adding the
    // domain gives a full address that can be pasted into the other commands.
    grid.Row({alias.Alias + "@" + opts.domain, describeDestinations(alias.Destinations),
              aliasState(alias), textOrDash(aliasOptions(alias))});
  }
  grid.Flush();
  return {};
}

// new

struct NewOptions {
  std::string address;
  // Holds at least one entry when filled from the command line, because minimumNArgs(2) asks for
  // the address and a destination.
  std::vector<std::string> destinations;
  bool importantOnly = false;
};

Result<> runNew(IO& io, const NewOptions& opts);

std::unique_ptr<cli::Command> newAddressesNewCmd(IO& io) {
  auto opts = std::make_shared<NewOptions>();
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
  cmd->run = [&io, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    // Everything after the address is a destination: three arguments give two destinations. The +
    // 1 needs the minimum set above, as an empty args would have no such position.
    opts->destinations.assign(args.begin() + 1, args.end());
    return runNew(io, *opts);
  };
  return cmd;
}

Result<> runNew(IO& io, const NewOptions& opts) {
  // A missing key is reported before a malformed address.
  auto session = openSession();
  if (!session) return std::unexpected(session.error());
  // The typed texts are handed over unparsed; createAlias splits the address and sorts the
  // destinations into emails and webhooks.
  auto answer = createAlias(*session, opts.address, opts.destinations, opts.importantOnly);
  if (!answer) return std::unexpected(answer.error());
  if (textout::jsonOutput) return printRaw(io.out, *answer);
  // The destinations as typed, not as the answer lists them.
  textout::OK(io.out, fmt::format("{} forwards to {}", opts.address,
                                  describeDestinations(parseDestinations(opts.destinations))));
  return {};
}

// edit

struct EditOptions {
  std::string address;
  std::vector<std::string> to;
  bool importantOnly = false;
  bool replyFromAlias = false;
};

Result<> runEdit(IO& io, const cli::Command& cmd, const EditOptions& opts);

std::unique_ptr<cli::Command> newAddressesEditCmd(IO& io) {
  auto opts = std::make_shared<EditOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit <address>";
  cmd->shortText = "Change an alias's destinations or options";
  cmd->example =
      "  ondrix addresses edit hello@example.com --to you@example.net --to team@example.net\n"
      "  ondrix addresses edit hello@example.com --important-only=false";
  cmd->args = cli::exactArgs(1);
  cmd->flags().stringArrayVar(&opts->to, "to", '\0',
                              "forward to this destination instead; repeat for several");
  cmd->flags().boolVar(&opts->importantOnly, "important-only", '\0', false,
                       "keep only important email");
  cmd->flags().boolVar(&opts->replyFromAlias, "reply-from-alias", '\0', false,
                       "let replies go out from this alias (plans with sending)");
  cmd->run = [&io, opts](cli::Command& self, const cli::Args& args) {
    opts->address = args[0];
    // The command goes along because the options can't tell --important-only=false from no flag at
    // all: importantOnly is false in both cases.
    return runEdit(io, self, *opts);
  };
  return cmd;
}

Result<> runEdit(IO& io, const cli::Command& cmd, const EditOptions& opts) {
  // A flag given with its default value is still a change: --important-only=false switches off.
  AliasChanges changes;
  // The list sent is the complete new one, not an addition. An alias with two destinations, edited
  // with a single --to, is asked to forward to that one alone.
  if (cmd.changed("to")) changes["destinations"] = destinationsJSON(parseDestinations(opts.to));
  if (cmd.changed("important-only")) changes["important_only"] = opts.importantOnly;
  if (cmd.changed("reply-from-alias")) changes["reply_from_alias"] = opts.replyFromAlias;
  // Stops here before a session is opened, so an edit without flags sends no request.
  if (changes.empty()) {
    return fail("Nothing to change. Pass a flag, such as --to; see ondrix addresses edit --help.");
  }
  return changeAlias(io, opts.address, changes, "saved " + opts.address);
}

// pause

struct PauseOptions {
  std::string address;
  std::string mode;
};

Result<> runPause(IO& io, const PauseOptions& opts);

std::unique_ptr<cli::Command> newAddressesPauseCmd(IO& io) {
  auto opts = std::make_shared<PauseOptions>();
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
  // The default has to stay a word of pauseModes, since pauseChanges looks it up like a typed one
  // and would otherwise refuse a plain pause.
  cmd->flags().stringVar(&opts->mode, "mode", '\0', "return",
                         "return, hold or discard the email sent to it");
  cmd->run = [&io, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    return runPause(io, *opts);
  };
  return cmd;
}

// The mode is checked before changeAlias opens the session, so a wrong mode is reported ahead of a
// missing key.
Result<> runPause(IO& io, const PauseOptions& opts) {
  auto changes = pauseChanges(opts.mode);
  if (!changes) return std::unexpected(changes.error());
  // Can't be null, because pauseChanges has just found the same word in the same table. The
  // dereference below depends on that, so the two lookups must stay in step.
  const PauseMode* mode = findPauseMode(opts.mode);
  return changeAlias(io, opts.address, *changes,
                     fmt::format("paused {}. {}", opts.address, mode->outcome));
}

// destroy

struct DestroyOptions {
  std::string address;
  bool yes = false;
};

Result<> runDestroy(IO& io, const DestroyOptions& opts);

std::unique_ptr<cli::Command> newAddressesDestroyCmd(IO& io) {
  auto opts = std::make_shared<DestroyOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "destroy <address>";
  cmd->shortText = "Delete an alias; its email stops forwarding at once";
  cmd->args = cli::exactArgs(1);
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the address to confirm");
  cmd->run = [&io, opts](cli::Command&, const cli::Args& args) {
    opts->address = args[0];
    return runDestroy(io, *opts);
  };
  return cmd;
}

Result<> runDestroy(IO& io, const DestroyOptions& opts) {
  auto session = openSession();
  if (!session) return std::unexpected(session.error());
  // Found first, so that nobody is asked to confirm an alias that isn't there.
  auto path = aliasPath(*session, opts.address);
  if (!path) return std::unexpected(path.error());
  // Without a confirmation the function returns right here with confirm's own error, and the
  // DELETE below isn't sent.
  if (auto confirmed = confirm(io, opts.address, opts.yes); !confirmed) return confirmed;
  // Uses the path found before the question was asked, so the request names the alias by the id
  // looked up then and doesn't search again.
  if (auto deleted = session->Write("DELETE", *path); !deleted) {
    return std::unexpected(deleted.error());
  }
  textout::OK(io.out, "deleted " + opts.address);
  return {};
}

// The common end of edit, pause and resume.
Result<> changeAlias(IO& io, std::string_view address, const AliasChanges& changes,
                     std::string_view message) {
  // Opened here and not by the callers, which lets edit and pause reject bad flags first. The
  // address is split later still, inside writeAliasChanges.
  auto session = openSession();
  if (!session) return std::unexpected(session.error());
  auto answer = writeAliasChanges(*session, address, changes);
  if (!answer) return std::unexpected(answer.error());
  // The service's answer replaces the message in JSON mode, so the output stays parseable.
  if (textout::jsonOutput) return printRaw(io.out, *answer);
  // The message is printed as it is: an address may hold "%" or braces.
  textout::OK(io.out, message);
  return {};
}

}  // namespace

}  // namespace odx::commands
