// A domain's filter rules as the API shows them, and the plan's hold on them. The routes are
// in rules.cpp; what a rule matches is in rule_match.h.
#pragma once

#include <cstdint>
#include <string>

#include "sandbox/problems.h"
#include "sandbox/state.h"

namespace odx::sandbox {

// A fresh rule id: "rul_" and 16 characters of lower-case base32 from the secure random source.
std::string newRuleId();

// The rule as the API writes it; position is 1 for the rule that runs first.
Json ruleJSON(const RuleRecord& rule, size_t position);

// Holds off ("frozen") the rules whose position is beyond the plan's limit of rules per domain,
// and frees the others. Called after every change of the order.
void holdRulesOverLimit(DomainRecord& domain, int64_t limit);

}  // namespace odx::sandbox
