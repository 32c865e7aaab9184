// A domain's filter rules, kept in the order they run: listing, adding, changing and moving,
// deleting, and their count. Positions are 1 to N; adding, moving and deleting renumber the
// rules around the one that changes.
#include "sandbox/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox/paging.h"
#include "sandbox/routes.h"
#include "sandbox/rule_match.h"
#include "sandbox/validate.h"

namespace odx::sandbox {

namespace {

constexpr std::array<std::string_view, 4> kConfigKeys = {"expression", "field", "operator",
                                                         "value"};
constexpr std::array<std::string_view, 3> kActions = {"forward", "drop", "reject"};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The keys a rule's body may hold, each set only when the body gave it with the right JSON
// type. Whether the values fit together is checked once the whole rule is known.
struct RuleFields {
  std::optional<std::string> type;
  std::optional<std::map<std::string, std::string>> config;
  std::optional<std::string> action;
  std::optional<std::vector<Destination>> destinations;
  std::optional<bool> active;
  std::optional<int64_t> position;
};

// "config": an object whose keys are those of kConfigKeys, each a string.
std::optional<std::map<std::string, std::string>> readConfig(Fields& fields,
                                                             const nlohmann::json& body) {
  auto it = body.find("config");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) {
    fields.add("config", fmt::format("Must be an object, not {}.", jsonTypeName(*it)));
    return std::nullopt;
  }
  std::map<std::string, std::string> config;
  bool good = true;
  for (const auto& [key, value] : it->items()) {
    if (!oneOf(kConfigKeys, key)) {
      fields.add("config." + key,
                 "We don't know this key; a config holds an expression, or a field, an operator "
                 "and a value.");
      good = false;
    } else if (!value.is_string()) {
      fields.add("config." + key, fmt::format("Must be a string, not {}.", jsonTypeName(value)));
      good = false;
    } else {
      config[key] = value.get<std::string>();
    }
  }
  if (!good) return std::nullopt;
  return config;
}

// "position": a whole number; its range depends on the list, and is checked by the caller.
std::optional<int64_t> readPosition(Fields& fields, const nlohmann::json& body) {
  auto it = body.find("position");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    fields.add("position", fmt::format("Must be a whole number, not {}.", jsonTypeName(*it)));
    return std::nullopt;
  }
  if (it->is_number_unsigned() &&
      it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return it->get<int64_t>();
}

RuleFields readRuleFields(Fields& fields, const nlohmann::json& body) {
  RuleFields r;
  r.type = fields.text("type");
  if (r.type && *r.type != "condition" && *r.type != "expression") {
    fields.add("type", "Use \"condition\" or \"expression\".");
  }
  r.config = readConfig(fields, body);
  r.action = fields.text("action");
  if (r.action && !oneOf(kActions, *r.action)) {
    fields.add("action", "Use \"forward\", \"drop\" or \"reject\".");
  }
  // An empty list is read as none here; whether the action wants some is checked later.
  if (const nlohmann::json* list = fields.list("destinations")) {
    r.destinations = list->empty() ? std::vector<Destination>() : readDestinations(fields, *list);
  }
  r.active = fields.flag("active");
  r.position = readPosition(fields, body);
  return r;
}

// The type a config stands for when the body doesn't say: an expression holds "expression",
// a condition any of the other keys; an empty config says nothing.
std::optional<std::string> typeOfConfig(const std::map<std::string, std::string>& config) {
  if (config.contains("expression")) return "expression";
  if (!config.empty()) return "condition";
  return std::nullopt;
}

// The field errors of what a rule, as it would be after the change, matches.
void checkConfig(Fields& fields, const RuleRecord& rule) {
  for (FieldError& e : configProblems(rule.type, rule.config)) {
    fields.add(std::move(e.Field), std::move(e.Detail));
  }
}

// The field errors of what a rule, as it would be after the change, does.
void checkAction(Fields& fields, const RuleRecord& rule, bool destinationsGiven) {
  if (rule.action.empty()) {
    fields.add("action", "Give what the rule does: \"forward\", \"drop\" or \"reject\".");
  } else if (rule.action == "forward" && rule.destinations.empty()) {
    fields.add("destinations", "A forward rule needs at least one destination.");
  } else if (rule.action != "forward" && destinationsGiven && !rule.destinations.empty()) {
    fields.add("destinations", "Only a forward rule has destinations; leave them out.");
  }
}

std::string ruleList(const DomainRecord& domain) {
  return "rules:" + domain.name;
}

std::expected<size_t, Problem> ruleIndex(const Call& call, const DomainRecord& domain) {
  const std::string& id = call.param("id");
  for (size_t i = 0; i < domain.rules.size(); ++i) {
    if (domain.rules[i].id == id) return i;
  }
  return std::unexpected(
      notFound(fmt::format("There is no rule with id {} on {}.", printablePath(id), domain.name)));
}

// A position the body gives must be one from 1 to last.
void checkPosition(Fields& fields, const std::optional<int64_t>& position, size_t last) {
  if (position && (*position < 1 || static_cast<uint64_t>(*position) > last)) {
    fields.add("position", fmt::format("Give a position from 1 to {}.", last));
  }
}

// Moves the rule at index from to index to, the rules between shifting by one.
void moveRule(std::vector<RuleRecord>& rules, size_t from, size_t to) {
  if (from < to) {
    std::rotate(rules.begin() + from, rules.begin() + from + 1, rules.begin() + to + 1);
  } else if (to < from) {
    std::rotate(rules.begin() + to, rules.begin() + from, rules.begin() + from + 1);
  }
}

// The list is paged by position, so a page after a change starts at the position where the
// last one ended.
Outcome listRules(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  std::string list = ruleList(**domain);
  auto page = readPageRequest(call.query, list, state.cursorSecret);
  if (!page) return std::unexpected(page.error());
  std::vector<std::pair<uint64_t, Json>> items;
  const std::vector<RuleRecord>& rules = (*domain)->rules;
  for (size_t i = 0; i < rules.size(); ++i) items.emplace_back(i + 1, ruleJSON(rules[i], i + 1));
  return jsonReply(pageOf(items, *page, list, state.cursorSecret));
}

Outcome createRule(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  RuleFields r = readRuleFields(fields, *body);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  DomainRecord& d = **domain;
  RuleRecord rule;
  rule.config = r.config.value_or(std::map<std::string, std::string>());
  rule.type = r.type ? *r.type : typeOfConfig(rule.config).value_or("condition");
  rule.action = r.action.value_or("");
  rule.destinations = r.destinations.value_or(std::vector<Destination>());
  rule.active = r.active.value_or(true);
  if (r.config) {
    checkConfig(fields, rule);
  } else {
    fields.add("config",
               "Give what the rule matches: an expression, or a field, an operator "
               "and a value.");
  }
  checkAction(fields, rule, r.destinations.has_value());
  checkPosition(fields, r.position, d.rules.size() + 1);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  rule.id = newRuleId();
  const size_t index = r.position ? static_cast<size_t>(*r.position - 1) : d.rules.size();
  d.rules.insert(d.rules.begin() + static_cast<std::ptrdiff_t>(index), std::move(rule));
  holdRulesOverLimit(d, state.account.limits.rulesPerDomain);
  return jsonReply(Json{{"rule", ruleJSON(d.rules[index], index + 1)}}, 201);
}

Outcome changeRule(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  DomainRecord& d = **domain;
  auto index = ruleIndex(call, d);
  if (!index) return std::unexpected(index.error());
  auto body = readObject(call.body, true);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  RuleFields r = readRuleFields(fields, *body);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  // The rule as it would be, checked whole before anything changes.
  RuleRecord changed = d.rules[*index];
  std::optional<std::string> type = r.type;
  if (!type && r.config) type = typeOfConfig(*r.config);
  if (r.config) {
    // A condition keeps the parts the change leaves out; a new type starts afresh.
    if (type.value_or(changed.type) == changed.type && changed.type == "condition") {
      for (const auto& [key, text] : *r.config) changed.config[key] = text;
    } else {
      changed.config = *r.config;
    }
  }
  if (type) changed.type = *type;
  if (r.action) changed.action = *r.action;
  if (r.destinations) {
    changed.destinations = *r.destinations;
  } else if (changed.action != "forward") {
    changed.destinations.clear();
  }
  if (r.active) changed.active = *r.active;
  checkConfig(fields, changed);
  checkAction(fields, changed, r.destinations.has_value());
  checkPosition(fields, r.position, d.rules.size());
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  d.rules[*index] = std::move(changed);
  const size_t to = r.position ? static_cast<size_t>(*r.position - 1) : *index;
  moveRule(d.rules, *index, to);
  holdRulesOverLimit(d, state.account.limits.rulesPerDomain);
  return jsonReply(Json{{"rule", ruleJSON(d.rules[to], to + 1)}});
}

Outcome deleteRule(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  DomainRecord& d = **domain;
  auto index = ruleIndex(call, d);
  if (!index) return std::unexpected(index.error());
  d.rules.erase(d.rules.begin() + static_cast<std::ptrdiff_t>(*index));
  holdRulesOverLimit(d, state.account.limits.rulesPerDomain);
  return noContent();
}

Outcome countRules(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  return jsonReply(Json{{"total", (*domain)->rules.size()}});
}

}  // namespace

std::string newRuleId() {
  return "rul_" + randomBase32(16);
}

Json ruleJSON(const RuleRecord& rule, size_t position) {
  return Json{{"id", rule.id},         {"type", rule.type},
              {"position", position},  {"active", rule.active},
              {"frozen", rule.frozen}, {"config", rule.config},
              {"action", rule.action}, {"destinations", destinationsJSON(rule.destinations)}};
}

void holdRulesOverLimit(DomainRecord& domain, int64_t limit) {
  for (size_t i = 0; i < domain.rules.size(); ++i) {
    domain.rules[i].frozen = limit <= 0 || i >= static_cast<uint64_t>(limit);
  }
}

void addRuleRoutes(Router& router) {
  router.add("GET", "/domains/{domain}/rules/count", countRules);
  router.add("GET", "/domains/{domain}/rules", listRules);
  router.add("POST", "/domains/{domain}/rules", createRule);
  router.add("PUT", "/domains/{domain}/rules/{id}", changeRule);
  router.add("DELETE", "/domains/{domain}/rules/{id}", deleteRule);
}

}  // namespace odx::sandbox
