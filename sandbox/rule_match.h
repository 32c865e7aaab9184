// What a domain's filter rules look at in an email, and whether a rule matches one.
//
// A condition compares one part of the email (subject, body, from or to) with a text by an
// operator: contains, starts_with, ends_with and is compare with A-Z and a-z taken as the same
// letters; matches searches the part for a regular expression (ECMAScript syntax, letter case
// as written, no back-references).
//
// An expression combines comparisons over subject, body, from, to, cc, reply_to and list_id:
//   part == 'text'    part != 'text'    part contains 'text'
//   part starts_with 'text'    part ends_with 'text'    part matches 'pattern'
// joined with and, or and not (or &&, || and !) and grouped with parentheses; not binds
// tightest, then and, then or. Texts are in single or double quotes; inside them a backslash
// before the quote or another backslash stands for that character, any other backslash for
// itself, so that a pattern such as '\d+\.pdf' is written as it reads. Comparisons other than
// matches ignore the case of A-Z, as conditions do.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/state.h"
#include "support/error.h"

namespace odx::sandbox {

// One email as the rules see it. from, to, cc and replyTo are the bare addresses or the
// header texts.
struct IncomingEmail {
  std::string from, to, cc, replyTo, subject, body, listId;
};

// A regular expression only looks at this many bytes of a part, and a pattern, a condition's
// text and an expression are at most this long: a search of a longer text could take seconds,
// all the while holding the sandbox's state.
inline constexpr size_t kMaxPatternInput = 1024;
inline constexpr size_t kMaxRuleText = 1000;

// Whether the rule's condition or expression matches the email. Whether the rule is on, or
// held off by the plan, is not looked at here; a config that can't be read matches nothing.
bool ruleMatches(const RuleRecord& rule, const IncomingEmail& email);

// The first rule, in running order, that is on, not held off by the plan, and matches: the
// one that decides what happens to the email. Null when none does.
const RuleRecord* firstMatchingRule(const DomainRecord& domain, const IncomingEmail& email);

// What is wrong with a config for a rule of this type ("condition" or "expression"), as field
// errors on "config.expression", "config.field", "config.operator" or "config.value"; none
// when the rule can be matched.
std::vector<FieldError> configProblems(std::string_view type,
                                       const std::map<std::string, std::string>& config);

}  // namespace odx::sandbox
