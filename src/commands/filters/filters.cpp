/*
 * Lists, adds, changes and deletes the rules that sort a domain's email. Each subcommand has a
 * function that builds it and binds its flags to a shared options object, and a run function that
 * opens the session, checks the names and then talks to the service. The commands that add and
 * change a rule share RuleFlags, which registers the flags and later writes those given into the
 * request's JSON body. Commands on one rule look up the typed position or id in a fresh listing
 * first, and then address the rule by its id.
 */
#include "commands/filters/filters.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/addresses/addresses_ops.h"
#include "commands/common.h"
#include "commands/completion/name_completion.h"
#include "commands/prompt.h"
#include "httpapi/url_encoding.h"
#include "support/numbers.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// Operator word → how the WHEN column writes it. For display only: --operator is passed on
// as typed, and the service judges it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> ruleOperators{{
    {"contains", "contains"},
    {"starts_with", "starts with"},
    {"ends_with", "ends with"},
    {"is", "is"},
    {"matches", "matches pattern"},
}};

// "/domains/<domain>/rules": the list of a domain's rules.
std::string rulesPath(std::string_view domain) {
  return domainPath(domain) + "/rules";
}

// The id is escaped as one path segment like every other name in a path: an id holding "/",
// "?", "#" or ".." would otherwise address another resource. Ids of letters, digits, "_" and
// "-" come out unchanged.
std::string rulePath(std::string_view domain, std::string_view id) {
  return rulesPath(domain) + "/" + httpapi::escapePathSegment(id);
}

// Every rule of the domain, in the order the service runs them.
Result<std::vector<httpapi::Rule>> listRules(const Session& session, std::string_view domain) {
  auto listing = readListing<httpapi::Rule>(session, rulesPath(domain));
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->records);
}

// The rule a reference names. A whole decimal number (a sign allowed, within 64 bits) is
// always a position, never an id, even when some rule's id is that text; anything else is an
// id, compared byte for byte. The first rule listed that matches wins.
Result<httpapi::Rule> findRule(const Session& session, std::string_view domain,
                               std::string_view reference) {
  // The list is read anew for each lookup, because a position says only where a rule stands now.
  // Callers take the ID of the rule returned for their request, not the reference. With rules "a"
  // at 1 and "b" at 2, the reference "2" gives the rule whose ID is "b".
  auto rules = listRules(session, domain);
  if (!rules) return std::unexpected(rules.error());
  if (std::optional<int64_t> position = parseDecimal(reference)) {
    for (const httpapi::Rule& rule : *rules) {
      if (rule.Position == *position) return rule;
    }
    return fail(fmt::format("{} has no rule at position {}.", domain, *position));
  }
  for (const httpapi::Rule& rule : *rules) {
    if (rule.ID == reference) return rule;
  }
  return fail(fmt::format("{} has no rule with the id {}.", domain, reference));
}

// The config's value for key, or the empty text.
std::string_view configText(const httpapi::Rule& rule, const std::string& key) {
  // The view returned points into the rule's own Config, so it holds only while that rule lives
  // and its Config is unchanged. A missing key and an empty value look the same to the caller.
  auto it = rule.Config.find(key);
  return it == rule.Config.end() ? std::string_view() : std::string_view(it->second);
}

// The WHEN column: an expression as written, else "<field> <operator> <value>" with the
// operator as ruleOperators writes it; a missing part, or an unknown operator, is empty.
std::string ruleWhen(const httpapi::Rule& rule) {
  if (rule.Type == "expression") return std::string(configText(rule, "expression"));
  const std::string_view operatorWord = configText(rule, "operator");
  // Stays empty when no word in the table matches. A rule with field "subject", operator
  // "starts_with" and value "invoice" reads "subject starts with invoice"; with an operator the
  // table lacks, the two spaces around the empty part remain.
  std::string_view operatorText;
  for (const auto& [word, text] : ruleOperators) {
    if (word == operatorWord) operatorText = text;
  }
  return fmt::format("{} {} {}", configText(rule, "field"), operatorText,
                     configText(rule, "value"));
}

// The THEN column: "forward to " and the destinations, or the action as it is.
std::string ruleThen(const httpapi::Rule& rule) {
  if (rule.Action == "forward") return "forward to " + describeDestinations(rule.Destinations);
  return rule.Action;
}

// The STATE column: a rule the plan holds off is off whatever it is set to.
std::string ruleState(const httpapi::Rule& rule) {
  // Frozen is tested before Active, so a rule that is switched on but frozen shows the reason it
  // doesn't run instead of "on".
  if (rule.Frozen) return "off (over plan)";
  return rule.Active ? "on" : "off";
}

}  // namespace

// Each flag is bound to a member of this object by its address, so the object must stay in place
// for as long as the command may be parsed or run. Both callers keep it inside options held by a
// shared pointer that the run step shares. What a rule needs as a minimum is left to the caller: a
// new rule must have a match and an action, an edited one may have either or neither.
void RuleFlags::registerFlags(cli::Command& cmd) {
  cli::FlagSet& flags = cmd.flags();
  flags.stringVar(&field, "field", '\0', "",
                  "the part of the email to look at: subject, body, from or to");
  flags.stringVar(&operatorWord, "operator", '\0', "",
                  "contains, starts_with, ends_with, is, or matches for a regular expression");
  flags.stringVar(&value, "value", '\0', "", "the text to look for");
  flags.stringVar(&expr, "expr", '\0', "",
                  "match with an expression over subject, body, from, to, cc, reply_to and "
                  "list_id");
  flags.stringArrayVar(&forwardTo, "forward-to", '\0',
                       "forward a copy to this destination; repeat for several");
  flags.boolVar(&drop, "drop", '\0', false, "discard the email; the sender sees it as delivered");
  flags.boolVar(&reject, "reject", '\0', false, "refuse the email; the sender gets a bounce");
  flags.intVar(&at, "at", '\0', 0, "the position the rule runs at; 1 runs first");
  cmd.completeFlag("field",
                   completeChoices({{"subject", ""}, {"body", ""}, {"from", ""}, {"to", ""}}));
  std::vector<cli::Candidate> operators;
  // Taken from the table that the WHEN column uses, so an operator added there is also offered on
  // completion. The help text of --operator lists the words by hand and has to be changed with it.
  for (const auto& [word, text] : ruleOperators) operators.push_back({std::string(word), ""});
  cmd.completeFlag("operator", completeChoices(std::move(operators)));
  cmd.markFlagsMutuallyExclusive({"forward-to", "drop", "reject"});
  // Three pairs rather than one group: --field, --operator and --value belong together and must
  // stay usable side by side, while --expr rules out each of them.
  cmd.markFlagsMutuallyExclusive({"expr", "field"});
  cmd.markFlagsMutuallyExclusive({"expr", "operator"});
  cmd.markFlagsMutuallyExclusive({"expr", "value"});
}

// Adds to the body only what the flags gave and leaves its other keys alone, so a new rule can
// start from a type and an edit can start from nothing. With just --value receipt, the body gains
// {"config": {"value": "receipt"}} and no action. The run step must have set atGiven before this
// is called, or --at is left out.
void RuleFlags::fill(nlohmann::json& body) const {
  std::map<std::string, std::string> config;
  for (const auto& [key, text] :
       {std::pair{"expression", &expr}, std::pair{"field", &field},
        std::pair{"operator", &operatorWord}, std::pair{"value", &value}}) {
    // An empty text counts as not given, unlike in the settings command, where it clears a
    // setting. So --value "" adds no key, and if no other match flag has a text, no config is
    // sent.
    if (!text->empty()) config[key] = *text;
  }
  if (!config.empty()) body["config"] = config;
  // registerFlags lets at most one of the three action flags be given, so the order of these
  // branches doesn't choose between them. With none given, the body has no action, which an edit
  // relies on to change only the match or the position.
  if (!forwardTo.empty()) {
    body["action"] = "forward";
    body["destinations"] = destinationsJSON(parseDestinations(forwardTo));
  } else if (drop) {
    body["action"] = "drop";
  } else if (reject) {
    body["action"] = "reject";
  }
  // 0 and negative positions are sent too: the service says what it makes of them.
  if (atGiven) body["position"] = at;
}

std::unique_ptr<cli::Command> newFiltersCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "filters";
  cmd->shortText = "Add, change, move and delete the rules that sort a domain's email";
  cmd->longText =
      "Add, change, move and delete the rules that sort a domain's email.\n\n"
      "Rules run in order, position 1 first, before the aliases. The first rule that matches an "
      "email decides what\nhappens to it: forward it, drop it or reject it. Name a rule by its "
      "position or its id.";
  cmd->addCommand(newFiltersShowCmd(world));
  cmd->addCommand(newFiltersNewCmd(world));
  cmd->addCommand(newFiltersEditCmd(world));
  cmd->addCommand(newFiltersDestroyCmd(world));
  cmd->addCommand(newFiltersClearCmd(world));
  return cmd;
}

// show

std::unique_ptr<cli::Command> newFiltersShowCmd(World& world) {
  auto opts = std::make_shared<FiltersShowOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show <domain>";
  cmd->shortText = "List a domain's rules in the order they run";
  cmd->example = "  ondrix filters show example.com";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    return runFiltersShow(world, *opts);
  };
  return cmd;
}

// The table and the JSON output part ways right after the listing is read: JSON prints the
// listing's items and returns, so an empty domain gives an empty listing there and the hint about
// adding a rule only in the text form.
Result<> runFiltersShow(World& world, const FiltersShowOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  auto listing =
      readListing<httpapi::Rule>(*session, rulesPath(opts.domain), {}, !world.jsonOutput);
  if (!listing) return std::unexpected(listing.error());
  if (world.jsonOutput) return textout::Indented(world.io.out, listing->items);

  const std::vector<httpapi::Rule>& rules = listing->records;
  if (rules.empty()) {
    textout::Line(world.io.out, "No rules. Add one with: ondrix filters new {} --help",
                  opts.domain);
    return {};
  }
  // In the order the service runs them; not sorted here.
  textout::Grid grid = textout::Columns(world.io.out, {"POSITION", "WHEN", "THEN", "STATE", "ID"});
  for (const httpapi::Rule& rule : rules) {
    grid.Row(
        {std::to_string(rule.Position), ruleWhen(rule), ruleThen(rule), ruleState(rule), rule.ID});
  }
  grid.Flush();
  return {};
}

// new

std::unique_ptr<cli::Command> newFiltersNewCmd(World& world) {
  auto opts = std::make_shared<FiltersNewOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "new <domain>";
  cmd->shortText = "Add a rule; it runs last unless --at places it";
  cmd->example =
      "  ondrix filters new example.com --field subject --operator contains --value invoice \\\n"
      "    --forward-to accounts@example.net\n"
      "  ondrix filters new example.com --field from --operator ends_with --value @spam.example "
      "--reject --at 1\n"
      "  ondrix filters new example.org --expr \"list_id != ''\" --drop";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  opts->rule.registerFlags(*cmd);
  cmd->flags().boolVar(&opts->off, "off", '\0', false, "add the rule switched off");
  // Together with the exclusions set by registerFlags, these two lines ask for either --field or
  // --expr, and for exactly one action. They are set here and not there because edit accepts a
  // partial change.
  cmd->markFlagsOneRequired({"field", "expr"});
  cmd->markFlagsOneRequired({"forward-to", "drop", "reject"});
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->domain = args[0];
    // The number alone can't tell: it is 0 both without --at and with --at 0, and the second is to
    // be sent.
    opts->rule.atGiven = self.changed("at");
    return runFiltersNew(world, *opts);
  };
  return cmd;
}

Result<> runFiltersNew(World& world, const FiltersNewOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  // The type follows from --expr alone: a text there makes an "expression", otherwise the rule is
  // a "condition". For --field subject --operator contains --value invoice --drop, the finished
  // body holds type "condition", a config with those three texts, and action "drop".
  nlohmann::json body = {{"type", opts.rule.expr.empty() ? "condition" : "expression"}};
  opts.rule.fill(body);
  // Sent only for --off; without the flag the key is left out, and the state of the new rule is
  // the service's to choose.
  if (opts.off) body["active"] = false;
  auto answer = session->Write("POST", rulesPath(opts.domain), body);
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  // The position is read from the answer because without --at the request doesn't hold one.
  auto created = decode<httpapi::RuleEnvelope>(*answer);
  if (!created) return std::unexpected(created.error());
  textout::OK(world.io.out, world.jsonOutput, "added a rule to {} at position {}", opts.domain,
              created->rule.Position);
  return {};
}

// edit

std::unique_ptr<cli::Command> newFiltersEditCmd(World& world) {
  auto opts = std::make_shared<FiltersEditOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit <domain> <position|id>";
  cmd->shortText = "Change what a rule matches or does, switch it on or off, or move it with --at";
  cmd->example =
      "  ondrix filters edit example.com 2 --at 1\n"
      "  ondrix filters edit example.com 1 --value receipt --forward-to accounts@example.net\n"
      "  ondrix filters edit example.com 3 --off";
  cmd->args = cli::exactArgs(2);
  cmd->completeArgs = completeDomainAndRule(world);
  opts->rule.registerFlags(*cmd);
  cmd->flags().boolVar(&opts->on, "on", '\0', false, "switch the rule on");
  cmd->flags().boolVar(&opts->off, "off", '\0', false, "switch the rule off");
  cmd->markFlagsMutuallyExclusive({"on", "off"});
  cmd->run = [&world, opts](cli::Command& self, const cli::Args& args) {
    opts->domain = args[0];
    opts->reference = args[1];
    opts->rule.atGiven = self.changed("at");
    return runFiltersEdit(world, *opts);
  };
  return cmd;
}

// Works out the change before it looks for the rule, so a command with nothing to change fails
// without reading the rules. The update then goes to the id that findRule returned, whether the
// user typed a position or an id.
Result<> runFiltersEdit(World& world, const FiltersEditOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named =
          requireNames({{NameKind::domain, opts.domain}, {NameKind::rule, opts.reference}});
      !named)
    return named;
  // Only what changes; edit never sends a "type".
  nlohmann::json body = nlohmann::json::object();
  opts.rule.fill(body);
  // The two flags exclude each other, so when either is set the value of on decides: --on sends
  // true and --off sends false. With neither, the key is left out and the rule's state isn't part
  // of the change.
  if (opts.on || opts.off) body["active"] = opts.on;
  if (body.empty()) {
    return fail("Nothing to change. Pass a flag, such as --at; see ondrix filters edit --help.");
  }
  auto rule = findRule(*session, opts.domain, opts.reference);
  if (!rule) return std::unexpected(rule.error());
  auto answer = session->Write("PUT", rulePath(opts.domain, rule->ID), body);
  if (!answer) return std::unexpected(answer.error());
  if (world.jsonOutput) return printRaw(world.io.out, *answer);
  textout::OK(world.io.out, world.jsonOutput, "saved the rule");
  return {};
}

// destroy

std::unique_ptr<cli::Command> newFiltersDestroyCmd(World& world) {
  auto opts = std::make_shared<FiltersDestroyOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "destroy <domain> <position|id>";
  cmd->shortText = "Delete one rule; the rules below it move up";
  cmd->args = cli::exactArgs(2);
  cmd->completeArgs = completeDomainAndRule(world);
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the position or id to confirm");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    opts->reference = args[1];
    return runFiltersDestroy(world, *opts);
  };
  return cmd;
}

Result<> runFiltersDestroy(World& world, const FiltersDestroyOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named =
          requireNames({{NameKind::domain, opts.domain}, {NameKind::rule, opts.reference}});
      !named)
    return named;
  // Found first, so that nobody is asked to confirm a rule that isn't there.
  auto rule = findRule(*session, opts.domain, opts.reference);
  if (!rule) return std::unexpected(rule.error());
  // The user confirms with the reference as typed, but the rule was settled by the lookup above.
  // If the rules are reordered while the prompt waits, the request still names the rule found, not
  // whichever one has since taken its position.
  if (auto confirmed = confirm(world.io, opts.reference, opts.yes); !confirmed) return confirmed;
  if (auto deleted = session->Write("DELETE", rulePath(opts.domain, rule->ID)); !deleted) {
    return std::unexpected(deleted.error());
  }
  // This is the position the rule had when it was found, before the deletion.
  textout::OK(world.io.out, world.jsonOutput, "deleted the rule at position {}", rule->Position);
  return {};
}

// clear

std::unique_ptr<cli::Command> newFiltersClearCmd(World& world) {
  auto opts = std::make_shared<FiltersClearOptions>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "clear <domain>";
  cmd->shortText = "Delete every rule on a domain";
  cmd->args = cli::exactArgs(1);
  cmd->completeArgs = completeDomain(world);
  cmd->flags().boolVar(&opts->yes, "yes", '\0', false, "skip typing the domain to confirm");
  cmd->run = [&world, opts](cli::Command&, const cli::Args& args) {
    opts->domain = args[0];
    return runFiltersClear(world, *opts);
  };
  return cmd;
}

// The list is read before the question is asked, and the loop deletes exactly the rules in it. A
// rule added while the prompt waits is not in that list and stays.
Result<> runFiltersClear(World& world, const FiltersClearOptions& opts) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  if (auto named = requireNames({{NameKind::domain, opts.domain}}); !named) return named;
  auto rules = listRules(*session, opts.domain);
  if (!rules) return std::unexpected(rules.error());
  // Asked also when the domain has no rules.
  if (auto confirmed = confirm(world.io, opts.domain, opts.yes); !confirmed) return confirmed;
  // One at a time, in the order listed; the first failure stops it, and the rules deleted
  // before it stay deleted.
  for (const httpapi::Rule& rule : *rules) {
    // Each request goes by id, so it doesn't matter that the positions of the remaining rules
    // shift as earlier ones are deleted.
    if (auto deleted = session->Write("DELETE", rulePath(opts.domain, rule.ID)); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  // Reached only when every request succeeded, so the size of the list is also the number deleted;
  // for a domain without rules the line says 0.
  textout::OK(world.io.out, world.jsonOutput, "deleted {} rules from {}", rules->size(),
              opts.domain);
  return {};
}

}  // namespace odx::commands
