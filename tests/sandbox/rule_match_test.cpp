// Whether a rule matches an email, and what is wrong with a rule that can't be matched.
#include "sandbox/rule_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace odx::sandbox {
namespace {

// Tests rules against one sample email, which each case takes as it is or with a single part
// changed. The condition and expression helpers build the two types of rule; ruleMatches says
// whether one rule fits, firstMatchingRule picks the one that decides among a domain's rules, and
// configProblems explains a configuration that can't be used. A broken rule therefore shows up in
// two ways: it matches nothing, and it has a problem that names its key. The sample mixes capitals
// and both kinds of quotes on purpose for the cases, and has no list_id or reply_to.
IncomingEmail invoice() {
  IncomingEmail email;
  email.from = "billing@Shop.example";
  email.to = "hello@example.com";
  email.cc = "team@example.org";
  email.subject = "Invoice 42 for March";
  email.body = "Please pay by Friday. It's \"due\"";
  return email;
}

// Fills in just the type and the three config keys. Whether the rule is on or frozen stays at its
// default, which the test of firstMatchingRule relies on; neither field nor op is checked, so a
// case can pass unusable ones.
RuleRecord condition(std::string field, std::string op, std::string value) {
  RuleRecord rule;
  rule.type = "condition";
  rule.config = {
      {"field", std::move(field)}, {"operator", std::move(op)}, {"value", std::move(value)}};
  return rule;
}

// Keeps the text unparsed, so a case can hold an expression that doesn't read.
RuleRecord expression(std::string text) {
  RuleRecord rule;
  rule.type = "expression";
  rule.config = {{"expression", std::move(text)}};
  return rule;
}

TEST(RuleMatches, ConditionsAndExpressions) {
  IncomingEmail list = invoice();
  list.listId = "<news.shop.example>";
  IncomingEmail longBody = invoice();
  // The needle begins right after the first kMaxPatternInput characters, so a pattern never
  // reaches it while contains does.
  longBody.body = std::string(kMaxPatternInput, 'a') + "needle";
  IncomingEmail accented = invoice();
  // The capital É lies outside A-Z, so it stays different from é although the letters before it
  // fold.
  accented.subject = "CAFÉ";
  struct Case {
    RuleRecord rule;
    IncomingEmail email;
    bool matches;
  };
  // The two cases on precedence each give the other answer if grouped wrongly. The first is true
  // or (false and false), which is true, where (true or false) and false would be false. The
  // second is (false and false) or true, again true, where false and (false or true) would be
  // false. In the case with || and &&, the parentheses hold through 'friday', but the address does
  // start with "hello", so the negation makes the whole false.
  const Case cases[] = {
      // Conditions: A-Z and a-z are the same letters, except to a pattern.
      {condition("subject", "contains", "invoice"), invoice(), true},
      {condition("subject", "contains", "receipt"), invoice(), false},
      {condition("subject", "starts_with", "INVOICE 4"), invoice(), true},
      {condition("subject", "ends_with", "march"), invoice(), true},
      {condition("subject", "ends_with", "invoice"), invoice(), false},
      {condition("subject", "is", "invoice 42 for march"), invoice(), true},
      {condition("subject", "is", "invoice 42"), invoice(), false},
      {condition("from", "ends_with", "@shop.example"), invoice(), true},
      {condition("to", "is", "hello@example.com"), invoice(), true},
      {condition("body", "contains", "friday"), invoice(), true},
      {condition("subject", "matches", "^Invoice [0-9]+ "), invoice(), true},
      {condition("subject", "matches", "^invoice"), invoice(), false},
      {condition("body", "matches", "\"due\"$"), invoice(), true},
      {condition("subject", "contains", "café"), accented, false},  // only ASCII is folded
      // A pattern looks at the start of a part only; the other operators at all of it.
      {condition("body", "matches", "needle"), longBody, false},
      {condition("body", "contains", "needle"), longBody, true},
      // A condition looks at four parts only; an unknown operator matches nothing.
      {condition("cc", "contains", "team"), invoice(), false},
      {condition("subject", "near", "invoice"), invoice(), false},
      {condition("subject", "matches", "(unclosed"), invoice(), false},

      // Expressions.
      {expression("subject contains 'invoice' and from ends_with '@shop.example'"), invoice(),
       true},
      {expression("subject contains 'invoice' and not from ends_with '@shop.example'"), invoice(),
       false},
      {expression("list_id != ''"), invoice(), false},
      {expression("list_id != ''"), list, true},
      {expression("list_id == '<NEWS.shop.example>'"), list, true},
      {expression("reply_to == \"\" && cc == \"TEAM@example.org\""), invoice(), true},
      {expression(R"(subject matches '\d+ for')"), invoice(), true},
      {expression(R"(body contains 'It\'s' and body contains "\"due\"")"), invoice(), true},
      {expression("(subject contains 'x' || body contains 'friday') && !(to starts_with 'hello')"),
       invoice(), false},
      {expression("not not subject contains 'invoice'"), invoice(), true},
      // and binds tighter than or.
      {expression("subject contains 'invoice' or subject contains 'x' and body contains 'x'"),
       invoice(), true},
      {expression("subject contains 'x' and body contains 'x' or to contains 'hello'"), invoice(),
       true},
      // An expression that doesn't read matches nothing.
      {expression("subject contains"), invoice(), false},
      {expression(""), invoice(), false},
  };
  for (const Case& c : cases) {
    // For a condition the first entry is the field and the last the value, so the operator isn't
    // shown. An expression has a single entry, which appears twice. Both helpers fill config, so
    // begin and rbegin have something to point at.
    SCOPED_TRACE(c.rule.config.begin()->second + " " + c.rule.config.rbegin()->second);
    EXPECT_EQ(ruleMatches(c.rule, c.email), c.matches);
  }
}

TEST(RuleMatches, TheFirstRuleThatIsOnAndMatchesDecides) {
  DomainRecord domain;
  // This rule and the frozen one would match the invoice if they were looked at, so only being
  // switched off or frozen can make the search pass them by.
  RuleRecord off = condition("subject", "contains", "invoice");
  off.active = false;
  RuleRecord frozen = condition("subject", "contains", "invoice");
  frozen.frozen = true;
  // On but not matching: the search has to go on past it.
  RuleRecord other = condition("subject", "contains", "receipt");
  RuleRecord decides = expression("from ends_with 'shop.example'");
  // The only rule given an id here, so finding this id shows which rule was chosen.
  decides.id = "rul_decides";
  // Matches too, but stands after the deciding rule; a search that took the last match would
  // return this one.
  RuleRecord later = condition("subject", "contains", "invoice");
  domain.rules = {off, frozen, other, decides, later};

  const RuleRecord* found = firstMatchingRule(domain, invoice());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "rul_decides");

  // With no rule left that is both on and matching, the result is a null pointer, so a caller has
  // to test it before use.
  domain.rules = {off, frozen, other};
  EXPECT_EQ(firstMatchingRule(domain, invoice()), nullptr);
}

TEST(ConfigProblems, NameTheKeyAndSayWhatToWrite) {
  using Problems = std::vector<std::pair<std::string, std::string>>;
  // The beginning shared by the errors where a part of the email is missing; the cases add where
  // in the text that is.
  const std::string part =
      "Expected a part of the email (subject, body, from, to, cc, reply_to or list_id)";
  const std::string write = "Write an expression, such as subject contains 'invoice'.";
  // An empty list of problems means that the configuration can be used.
  struct Case {
    std::string type;
    std::map<std::string, std::string> config;
    Problems problems;
  };
  // Positions count characters from 1: in "subject cont 'x'" the word takes 1 to 7 and the space
  // 8, so "cont" is at 9. The limits are met from just above: 33 parentheses where 32 are allowed,
  // and a condition's value one longer than kMaxRuleText. For an expression the limit covers the
  // whole text, so a quoted part of exactly that length is already too much. The pattern
  // a{400}{400} is short but asks for 400 × 400 = 160000 repeats.
  const Case cases[] = {
      {"expression", {{"expression", "subject contains 'x' or (cc == \"y\")"}}, {}},
      {"expression", {}, {{"config.expression", write}}},
      {"expression", {{"expression", " \t"}}, {{"config.expression", write}}},
      {"expression",
       {{"expression", "sender == 'x'"}},
       {{"config.expression", part + " at character 1, not \"sender\"."}}},
      {"expression",
       {{"expression", "subject cont 'x'"}},
       {{"config.expression",
         "Expected an operator (==, !=, contains, starts_with, ends_with or matches) at character "
         "9, not \"cont\"."}}},
      {"expression",
       {{"expression", "subject == x"}},
       {{"config.expression", "Expected a text in quotes at character 12, not \"x\"."}}},
      {"expression",
       {{"expression", "subject == 'x"}},
       {{"config.expression", "The text that begins at character 12 has no closing quote."}}},
      {"expression",
       {{"expression", "subject = 'x'"}},
       {{"config.expression", "Unexpected \"=\" at character 9."}}},
      {"expression",
       {{"expression", "(subject == 'x'"}},
       {{"config.expression", "The ( at character 1 is never closed."}}},
      {"expression",
       {{"expression", "(subject == 'x' cc == 'y')"}},
       {{"config.expression",
         "Expected ) at character 17 to close the ( at character 1, not \"cc\"."}}},
      {"expression",
       {{"expression", "subject == 'x' body == 'y'"}},
       {{"config.expression",
         "Expected and or or to join another comparison at character 16, not \"body\"."}}},
      {"expression",
       {{"expression", "subject == 'x' and"}},
       {{"config.expression", part + " at the end of the expression."}}},
      {"expression",
       {{"expression", R"(subject matches '(a)\1')"}},
       {{"config.expression",
         R"("(a)\\1" isn't a regular expression we can use: back-references such as \1 aren't )"
         "supported."}}},
      {"expression",
       {{"expression", "subject matches 'a{400}{400}'"}},
       {{"config.expression",
         "\"a{400}{400}\" isn't a regular expression we can use: it is too large."}}},
      {"expression",
       {{"expression", std::string(33, '(') + "subject == 'x'" + std::string(33, ')')}},
       {{"config.expression",
         "The expression nests parentheses and not more than 32 levels deep."}}},
      {"expression",
       {{"expression", "subject == '" + std::string(kMaxRuleText, 'x') + "'"}},
       {{"config.expression", "An expression is at most 1000 characters long."}}},
      {"expression",
       {{"expression", "subject == 'x'"}, {"field", "subject"}},
       {{"config.field",
         "An expression rule has only an expression; leave out field, operator and value."}}},

      {"condition", {{"field", "from"}, {"operator", "is"}, {"value", "a@b.example"}}, {}},
      {"condition",
       {},
       {{"config.field", "Give the part of the email to look at: subject, body, from or to."},
        {"config.operator", "Give an operator: contains, starts_with, ends_with, is or matches."},
        {"config.value", "Give the text to look for."}}},
      {"condition",
       {{"field", "cc"}, {"operator", "like"}, {"value", "x"}},
       {{"config.field", "Use subject, body, from or to, not \"cc\"."},
        {"config.operator", "Use contains, starts_with, ends_with, is or matches, not \"like\"."}}},
      {"condition",
       {{"field", "to"}, {"operator", "is"}, {"value", "x"}, {"expression", "to == 'x'"}},
       {{"config.expression",
         "Only an expression rule has an expression; send \"type\": \"expression\"."}}},
      {"condition",
       {{"field", "to"}, {"operator", "is"}, {"value", std::string(kMaxRuleText + 1, 'x')}},
       {{"config.value", "The text is at most 1000 characters long."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + ::testing::PrintToString(c.config));
    // Plain pairs of key and text can be compared and printed by the test library. The order
    // counts as well: an empty condition has to report field, operator and value in that order,
    // all in one go.
    Problems problems;
    for (const FieldError& e : configProblems(c.type, c.config))
      problems.emplace_back(e.Field, e.Detail);
    EXPECT_EQ(problems, c.problems);
  }
}

// Covers both places a pattern can come from, the value of a condition and the text of an
// expression; the problem must name the key that held it.
TEST(ConfigProblems, APatternThatDoesNotCompileIsNamed) {
  // The maps are written out in full because std::tuple can't deduce a type from a bare braced
  // list, and both entries must come to the same tuple type.
  for (const auto& [type, config, key] :
       {std::tuple{"condition",
                   std::map<std::string, std::string>{
                       {"field", "subject"}, {"operator", "matches"}, {"value", "(a"}},
                   "config.value"},
        std::tuple{"expression",
                   std::map<std::string, std::string>{{"expression", "body matches '[a'"}},
                   "config.expression"}}) {
    SCOPED_TRACE(type);
    std::vector<FieldError> problems = configProblems(type, config);
    // Stops before problems[0] is read if the list is empty.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Field, key);
    // Only the fixed words around the reason are compared, so the reason given for the failed
    // pattern may be worded in any way as long as the sentence ends with a full stop.
    EXPECT_THAT(problems[0].Detail,
                ::testing::HasSubstr(" isn't a regular expression we can use: "));
    EXPECT_THAT(problems[0].Detail, ::testing::EndsWith("."));
  }
}

}  // namespace
}  // namespace odx::sandbox
