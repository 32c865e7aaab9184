// A domain's aliases: listing, creating, changing (destinations, options, pausing) and deleting.
#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sandbox/paging.h"
#include "sandbox/routes.h"
#include "sandbox/validate.h"
#include "support/numbers.h"

namespace odx::sandbox {

namespace {

// The values changeAlias accepts for paused_handling; its error text spells them out again, so
// both change together.
constexpr std::array<std::string_view, 3> kPausedHandlings = {"bounce", "defer", "drop"};

std::string aliasList(const DomainRecord& domain) {
  return "aliases:" + domain.name;
}

// The pointer leads into domain.aliases itself, so changes through it are kept, but adding or
// erasing an alias there can leave it dangling. Null means that the id isn't a number or that no
// alias has it.
AliasRecord* findAlias(DomainRecord& domain, std::string_view id) {
  const std::optional<uint64_t> value = parseDigits(id);
  if (!value) return nullptr;
  auto it = std::find_if(domain.aliases.begin(), domain.aliases.end(), [&](const AliasRecord& a) {
    // The sign is tested before the cast, because a negative id would turn into a huge unsigned
    // number that a long id in the path could match.
    return a.id >= 0 && static_cast<uint64_t>(a.id) == *value;
  });
  return it == domain.aliases.end() ? nullptr : &*it;
}

std::expected<AliasRecord*, Problem> aliasOf(const Call& call, DomainRecord& domain) {
  const std::string& id = call.param("id");
  if (AliasRecord* alias = findAlias(domain, id)) return alias;
  return std::unexpected(
      notFound(fmt::format("There is no alias with id {} on {}.", printablePath(id), domain.name)));
}

// A limit of zero or less gets a text of its own, since "allows 0 aliases" would hide that the
// plan has none to offer.
std::string planAliasesLimit(int64_t limit) {
  if (limit <= 0) return "Your plan doesn't include aliases; upgrade to create one.";
  return fmt::format("Your plan allows {} per domain.", countText(limit, "alias", "aliases"));
}

Outcome listAliases(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  // The domain's name is part of the list's name, so two domains never share one. The same name
  // and secret must go to readPageRequest and pageOf.
  std::string list = aliasList(**domain);
  auto page = readPageRequest(call.query, list, state.cursorSecret);
  if (!page) return std::unexpected(page.error());
  std::string text;
  if (auto it = call.query.find("query"); it != call.query.end()) text = it->second;
  std::vector<std::pair<uint64_t, Json>> items;
  for (const AliasRecord& a : (*domain)->aliases) {
    // The filter runs before the page is cut, so pages are made of matching aliases only. A
    // missing or empty query lets every alias through.
    if (!text.empty() && !containsFoldASCII(a.name, text)) continue;
    items.emplace_back(a.seq, aliasJSON(a));
  }
  return jsonReply(pageOf(items, *page, list, state.cursorSecret));
}

Outcome createAlias(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  std::optional<std::string> name = fields.text("alias");
  // Tells a missing or null name from one that is there but gave no text. The first is checked as
  // an empty name, which aliasNameProblem has to refuse because *name is read further down; the
  // second skips that check.
  bool nameGiven = body->contains("alias") && !(*body)["alias"].is_null();
  if (name || !nameGiven) {
    if (auto problem = aliasNameProblem(name.value_or(""))) fields.add("alias", *problem);
  }
  std::optional<std::vector<Destination>> destinations;
  // The same distinction as for the name: the request for at least one destination is added only
  // when the field is missing or null.
  bool listGiven = body->contains("destinations") && !(*body)["destinations"].is_null();
  if (const nlohmann::json* list = fields.list("destinations")) {
    destinations = readDestinations(fields, *list);
  } else if (!listGiven) {
    fields.add("destinations", "Give at least one destination.");
  }
  std::optional<bool> importantOnly = fields.flag("important_only");
  std::optional<bool> replyFromAlias = fields.flag("reply_from_alias");
  // Problems are gathered up to this point, so one answer can name several fields. Nothing in the
  // state has changed yet, and the optionals for name and destinations are read only after this
  // check.
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  DomainRecord& d = **domain;
  // Names are compared without regard to ASCII case, so "Sales" is refused when "sales" exists,
  // and the message shows the existing spelling.
  auto existing = std::find_if(d.aliases.begin(), d.aliases.end(),
                               [&](const AliasRecord& a) { return equalFoldASCII(a.name, *name); });
  if (existing != d.aliases.end()) {
    return std::unexpected(conflict(fmt::format("{}@{} already exists.", existing->name, d.name)));
  }
  // This comes after the search for a duplicate, so on a full domain a repeated name is reported
  // as a conflict and not as a plan limit. With a limit of 3, the third alias is made while the
  // list holds 2, and the fourth is refused because 3 >= 3.
  int64_t limit = state.account.limits.aliasesPerDomain;
  if (static_cast<int64_t>(d.aliases.size()) >= limit) {
    return std::unexpected(planLimit(planAliasesLimit(limit)));
  }
  AliasRecord alias;
  // The id and the sequence number are taken only after every check has passed, so a refused
  // request uses up neither.
  alias.id = state.nextAliasId++;
  alias.seq = state.takeSeq();
  alias.name = *name;
  alias.destinations = std::move(*destinations);
  alias.importantOnly = importantOnly.value_or(false);
  alias.replyFromAlias = replyFromAlias.value_or(false);
  d.aliases.push_back(std::move(alias));
  // The answer is built from the stored record, because alias was moved from in the line above.
  return jsonReply(Json{{"alias", aliasJSON(d.aliases.back())}}, 201);
}

// A field that isn't given leaves its optional empty and the alias's present value as it is. The
// alias's name is not among the fields this applies.
Outcome changeAlias(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto alias = aliasOf(call, **domain);
  if (!alias) return std::unexpected(alias.error());
  auto body = readObject(call.body, true);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  std::optional<std::vector<Destination>> destinations;
  // Unlike in createAlias, leaving out the destinations is no error here: the alias keeps the ones
  // it has.
  if (const nlohmann::json* list = fields.list("destinations")) {
    destinations = readDestinations(fields, *list);
  }
  std::optional<bool> importantOnly = fields.flag("important_only");
  std::optional<bool> replyFromAlias = fields.flag("reply_from_alias");
  std::optional<bool> enabled = fields.flag("enabled");
  std::optional<std::string> handling = fields.text("paused_handling");
  if (handling && std::find(kPausedHandlings.begin(), kPausedHandlings.end(), *handling) ==
                      kPausedHandlings.end()) {
    fields.add("paused_handling", "Use \"bounce\", \"defer\" or \"drop\".");
  }
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  // Every value was checked first, so a change is made whole or not at all.
  AliasRecord& a = **alias;
  if (destinations) a.destinations = std::move(*destinations);
  if (importantOnly) a.importantOnly = *importantOnly;
  if (replyFromAlias) a.replyFromAlias = *replyFromAlias;
  if (enabled) a.enabled = *enabled;
  if (handling) a.pausedHandling = *handling;
  return jsonReply(Json{{"alias", aliasJSON(a)}});
}

Outcome deleteAlias(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto alias = aliasOf(call, **domain);
  if (!alias) return std::unexpected(alias.error());
  std::vector<AliasRecord>& aliases = (*domain)->aliases;
  // The distance from the start of the vector is the alias's index: the third alias gives 2.
  // Erasing moves the later aliases down, so *alias must not be used after this.
  aliases.erase(aliases.begin() + (*alias - aliases.data()));
  return noContent();
}

}  // namespace

// The {id} in these paths is the name aliasOf asks call.param for, so the two must stay the same.
void addAliasRoutes(Router& router) {
  router.add("GET", "/domains/{domain}/aliases", listAliases);
  router.add("POST", "/domains/{domain}/aliases", createAlias);
  router.add("PUT", "/domains/{domain}/aliases/{id}", changeAlias);
  router.add("DELETE", "/domains/{domain}/aliases/{id}", deleteAlias);
}

}  // namespace odx::sandbox
