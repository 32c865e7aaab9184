/*
 * Decides whether a filter rule matches an email, and words what is wrong with a rule's config. A
 * condition is looked up in the tables of parts and operators, while an expression goes through
 * ExpressionReader, which cuts it into tokens and works out its value as it parses. Both end in
 * compare, and both compile patterns with compilePattern. configProblems uses the same tables,
 * reader and compiler as matching does, but returns as field errors what matching treats as no
 * match.
 */
#include "sandbox/rule_match.h"

#include <fmt/format.h>

#include <array>
#include <expected>
#include <regex>
#include <span>
#include <utility>

#include "support/ascii.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

// The parts of an email a rule can name; a condition looks at the first four only.
constexpr std::array<std::pair<std::string_view, std::string IncomingEmail::*>, 7> kParts{{
    {"subject", &IncomingEmail::subject},
    {"body", &IncomingEmail::body},
    {"from", &IncomingEmail::from},
    {"to", &IncomingEmail::to},
    {"cc", &IncomingEmail::cc},
    {"reply_to", &IncomingEmail::replyTo},
    {"list_id", &IncomingEmail::listId},
}};
// Depends on the order of kParts: another part moved among the first four would become open to
// conditions.
constexpr size_t kConditionParts = 4;

enum class Comparison { Equal, NotEqual, Contains, StartsWith, EndsWith, Matches };

// A condition's operator words, and the words and signs of an expression.
constexpr std::array<std::pair<std::string_view, Comparison>, 5> kConditionOperators{{
    {"contains", Comparison::Contains},
    {"starts_with", Comparison::StartsWith},
    {"ends_with", Comparison::EndsWith},
    {"is", Comparison::Equal},
    {"matches", Comparison::Matches},
}};
constexpr std::array<std::pair<std::string_view, Comparison>, 6> kExpressionOperators{{
    {"==", Comparison::Equal},
    {"!=", Comparison::NotEqual},
    {"contains", Comparison::Contains},
    {"starts_with", Comparison::StartsWith},
    {"ends_with", Comparison::EndsWith},
    {"matches", Comparison::Matches},
}};

// How deep parentheses and not may nest, so that reading an expression needs little stack.
constexpr int kMaxNesting = 32;

using Part = std::string IncomingEmail::*;

// The part of the email a name stands for, among the first count of kParts; null for none.
const Part* partNamed(std::string_view name, size_t count = kParts.size()) {
  for (size_t i = 0; i < count; ++i) {
    // The pointer leads into the constant table, so it stays valid after the name that was looked
    // up is gone.
    if (kParts[i].first == name) return &kParts[i].second;
  }
  return nullptr;
}

// The comparison an operator word or sign of the table stands for; null for none.
const Comparison* comparisonNamed(std::span<const std::pair<std::string_view, Comparison>> table,
                                  std::string_view word) {
  // Bound by reference because the address of the comparison is returned; a copy would be gone
  // when the loop ends.
  for (const auto& [name, comparison] : table) {
    if (name == word) return &comparison;
  }
  return nullptr;
}

// The pattern, ready to search with; or why it can't be used. The polynomial mode keeps a
// search from taking exponential time on patterns such as (a+)+b, at the price of
// back-references.
std::expected<std::regex, std::string> compilePattern(std::string_view pattern) {
  // Comes before compiling so that an overlong pattern never reaches the regex library.
  if (pattern.size() > kMaxRuleText) {
    return std::unexpected(fmt::format("A pattern is at most {} characters long.", kMaxRuleText));
  }
  try {
    // The constructor throws on a pattern it can't read. __polynomial is an extension of
    // libstdc++, so this line ties the file to that library.
    return std::regex(pattern.begin(), pattern.end(),
                      std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error& e) {
    std::string reason;
    // The polynomial mode reports a back-reference with this code, so it gets a reason of its own.
    if (e.code() == std::regex_constants::error_complexity) {
      reason = "back-references such as \\1 aren't supported";
    } else if (e.code() == std::regex_constants::error_space) {
      reason = "it is too large";  // the library's own words speak of its settings
    } else {
      // One full stop at the end, whether the library's reason has one or not.
      reason = trimRight(e.what(), ".");
    }
    return std::unexpected(
        fmt::format("{} isn't a regular expression we can use: {}.", quote(pattern), reason));
  }
}

// The size test comes first because substr would quietly return less than the prefix's length from
// a short text.
bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFoldASCII(text.substr(0, prefix.size()), prefix);
}

// Without the size test the subtraction would wrap round for a suffix longer than the text, and
// substr would throw.
bool endsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalFoldASCII(text.substr(text.size() - suffix.size()), suffix);
}

// Matches uses only `pattern`, the other comparisons only `value`; a null pattern is fine for
// those and makes Matches false.
bool compare(std::string_view text, Comparison comparison, std::string_view value,
             const std::regex* pattern) {
  switch (comparison) {
    case Comparison::Equal:
      return equalFoldASCII(text, value);
    case Comparison::NotEqual:
      return !equalFoldASCII(text, value);
    case Comparison::Contains:
      return containsFoldASCII(text, value);
    case Comparison::StartsWith:
      return startsWithFold(text, value);
    case Comparison::EndsWith:
      return endsWithFold(text, value);
    case Comparison::Matches:
      if (pattern == nullptr) return false;
      // A match that lies beyond the first kMaxPatternInput bytes isn't found, and a "$" in the
      // pattern fits at the cut.
      text = text.substr(0, kMaxPatternInput);
      // A search can throw as well as a compilation; it then counts as no match instead of ending
      // the caller's work with an exception.
      try {
        return std::regex_search(text.begin(), text.end(), *pattern);
      } catch (const std::regex_error&) {
        return false;
      }
  }
  return false;
}

// Reads an expression and, when given an email, works out whether it matches. Without an
// email it only checks the expression.
class ExpressionReader {
 public:
  // Keeps a view of the text and a pointer to the email, so both must outlive the reader.
  ExpressionReader(std::string_view text, const IncomingEmail* email)
      : text_(text), email_(email) {}

  // Meant to be called once for each reader, since the tokens and the position aren't reset.
  std::expected<bool, std::string> read() {
    if (text_.size() > kMaxRuleText) {
      return std::unexpected(
          fmt::format("An expression is at most {} characters long.", kMaxRuleText));
    }
    if (auto split = tokenize(); !split) return std::unexpected(split.error());
    // The End token alone means that the text was empty or held only blanks.
    if (tokens_.size() == 1) {
      return std::unexpected(
          std::string("Write an expression, such as subject contains 'invoice'."));
    }
    auto value = readOr();
    if (!value) return value;
    // readOr stops at the first token it can't use. In "subject == 'a' body == 'b'" that is body;
    // without this test the second comparison would be dropped silently.
    if (current().kind != Token::End) return unexpectedHere("and or or to join another comparison");
    return value;
  }

 private:
  // The raw text is a view into the reader's text. An End token has an empty raw text and stands
  // one character past the end, where messages can point.
  struct Token {
    enum Kind { End, Word, Sign, Text } kind;
    std::string_view raw;  // as written, quotes included
    std::string text;      // a Text's content, unescaped
    size_t at = 0;         // 1-based character position
  };

  using Value = std::expected<bool, std::string>;

  // The position moves on by the length of the token's raw text, so each branch that makes a token
  // has to set it, or the loop would not end.
  std::expected<void, std::string> tokenize() {
    size_t i = 0;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      Token token{Token::Sign, {}, {}, i + 1};
      // The signs of two characters are tried before the single ones, or "!=" would be read as "!"
      // and a stray "=". At the last character substr gives just that one.
      const std::string_view two = text_.substr(i, 2);
      if (two == "&&" || two == "||" || two == "==" || two == "!=") {
        token.raw = two;
      } else if (c == '(' || c == ')' || c == '!') {
        token.raw = text_.substr(i, 1);
      } else if (c == '\'' || c == '"') {
        // The raw text set here includes both quotes, so the common step below also passes the
        // closing one.
        auto quoted = readText(i, token);
        if (!quoted) return quoted;
      } else if (isAlphanumericASCII(c) || c == '_') {
        size_t end = i;
        while (end < text_.size() && (isAlphanumericASCII(text_[end]) || text_[end] == '_')) ++end;
        token.kind = Token::Word;
        token.raw = text_.substr(i, end - i);
      } else {
        return std::unexpected(
            fmt::format("Unexpected {} at character {}.", quote(text_.substr(i, 1)), i + 1));
      }
      i += token.raw.size();
      tokens_.push_back(std::move(token));
    }
    // Lets current() index without a bounds check: take never passes End, and readComparison moves
    // on only from a token it has recognised.
    tokens_.push_back(Token{Token::End, {}, {}, text_.size() + 1});
    return {};
  }

  // A text in single or double quotes beginning at start.
  std::expected<void, std::string> readText(size_t start, Token& token) {
    const char quoteChar = text_[start];
    size_t i = start + 1;
    for (; i < text_.size() && text_[i] != quoteChar; ++i) {
      const bool escape = text_[i] == '\\' && i + 1 < text_.size() &&
                          (text_[i + 1] == quoteChar || text_[i + 1] == '\\');
      // Stepping over the backslash puts the escaped character past the loop's test, so an escaped
      // quote doesn't end the text. With one backslash or two before it, a d comes out as \d.
      if (escape) ++i;
      token.text += text_[i];
    }
    // The loop ran off the end. An escaped last quote leads here too, as in 'abc\'.
    if (i == text_.size()) {
      return std::unexpected(
          fmt::format("The text that begins at character {} has no closing quote.", start + 1));
    }
    token.kind = Token::Text;
    token.raw = text_.substr(start, i + 1 - start);
    return {};
  }

  const Token& current() const { return tokens_[pos_]; }

  // Moves past the current token when it is this word or sign. (A text's raw form holds its
  // quotes, so a quoted "and" is never the word.)
  bool take(std::string_view word) {
    // End is refused whatever the word is, which keeps the position within the tokens.
    if (current().kind == Token::End || current().raw != word) return false;
    ++pos_;
    return true;
  }

  std::unexpected<std::string> unexpectedHere(std::string_view expected) const {
    if (current().kind == Token::End) {
      return std::unexpected(fmt::format("Expected {} at the end of the expression.", expected));
    }
    return std::unexpected(fmt::format("Expected {} at character {}, not {}.", expected,
                                       current().at, quote(current().raw)));
  }

  // The precedence comes from the calls: readOr joins what readAnd returns, and that joins what
  // readUnary returns. So "x or y and z" with x false, y true and z false is false or (true and
  // false), which is false.
  Value readOr() {
    Value left = readAnd();
    while (left && (take("or") || take("||"))) {
      // The right side is read even when the left is already true, because its tokens have to be
      // consumed and its mistakes reported.
      Value right = readAnd();
      if (!right) return right;
      left = *left || *right;
    }
    return left;
  }

  Value readAnd() {
    Value left = readUnary();
    while (left && (take("and") || take("&&"))) {
      Value right = readUnary();
      if (!right) return right;
      // Both sides have been read by now, so a false left side hides no error on the right.
      left = *left && *right;
    }
    return left;
  }

  Value readUnary() {
    // Each not, each parenthesis and the comparison inside takes one level: "((subject == 'a'))"
    // reaches a depth of 3. The early return leaves depth_ raised, which doesn't matter because an
    // error ends the whole reading.
    if (++depth_ > kMaxNesting) {
      return std::unexpected(fmt::format(
          "The expression nests parentheses and not more than {} levels deep.", kMaxNesting));
    }
    Value value;
    if (take("not") || take("!")) {
      // Calls itself so that not can be repeated; it covers only the next comparison or
      // parenthesis, so "not x and y" means (not x) and y.
      value = readUnary();
      if (value) value = !*value;
    } else {
      value = readPrimary();
    }
    --depth_;
    return value;
  }

  Value readPrimary() {
    // Noted before take moves on, so that the messages can point at the opening parenthesis.
    const size_t open = current().at;
    if (!take("(")) return readComparison();
    Value value = readOr();
    // An error from inside goes out unchanged, ahead of any complaint about the closing
    // parenthesis.
    if (!value || take(")")) return value;
    if (current().kind == Token::End) {
      return std::unexpected(fmt::format("The ( at character {} is never closed.", open));
    }
    return std::unexpected(
        fmt::format("Expected ) at character {} to close the ( at character {}, not {}.",
                    current().at, open, quote(current().raw)));
  }

  // Reads a part, an operator and a quoted text, in that order. The position moves on only after a
  // token is recognised, so unexpectedHere names the one at fault.
  Value readComparison() {
    const Part* part = partNamed(current().raw);
    if (part == nullptr) {
      return unexpectedHere(
          "a part of the email (subject, body, from, to, cc, reply_to or list_id)");
    }
    ++pos_;
    const Comparison* comparison = comparisonNamed(kExpressionOperators, current().raw);
    if (comparison == nullptr) {
      return unexpectedHere("an operator (==, !=, contains, starts_with, ends_with or matches)");
    }
    ++pos_;
    if (current().kind != Token::Text) return unexpectedHere("a text in quotes");
    // The reference stays good after the position moves, because the tokens no longer change once
    // tokenize is done.
    const std::string& value = current().text;
    ++pos_;
    std::optional<std::regex> pattern;
    if (*comparison == Comparison::Matches) {
      // Compiled before the test for an email, so that a mere check of the expression reports a
      // bad pattern too.
      auto compiled = compilePattern(value);
      if (!compiled) return std::unexpected(compiled.error());
      pattern = std::move(*compiled);
    }
    // Without an email the value has no meaning; configProblems looks only at whether there was an
    // error.
    if (email_ == nullptr) return false;
    return compare(email_->**part, *comparison, value, pattern ? &*pattern : nullptr);
  }

  std::string_view text_;
  const IncomingEmail* email_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// A missing key reads as an empty text, so callers treat the two alike.
std::string configText(const std::map<std::string, std::string>& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? std::string() : it->second;
}

bool conditionMatches(const std::map<std::string, std::string>& config,
                      const IncomingEmail& email) {
  const Part* part = partNamed(configText(config, "field"), kConditionParts);
  const Comparison* comparison =
      comparisonNamed(kConditionOperators, configText(config, "operator"));
  if (part == nullptr || comparison == nullptr) return false;
  const std::string value = configText(config, "value");
  std::optional<std::regex> pattern;
  if (*comparison == Comparison::Matches) {
    auto compiled = compilePattern(value);
    // A pattern that can't be compiled makes the condition match nothing.
    if (!compiled) return false;
    pattern = std::move(*compiled);
  }
  return compare(email.**part, *comparison, value, pattern ? &*pattern : nullptr);
}

}  // namespace

bool ruleMatches(const RuleRecord& rule, const IncomingEmail& email) {
  if (rule.type == "expression") {
    // The temporary text lives until the end of this statement, which is as long as the reader
    // needs it.
    auto matched = ExpressionReader(configText(rule.config, "expression"), &email).read();
    return matched && *matched;
  }
  // Any type other than "expression" is handled as a condition.
  return conditionMatches(rule.config, email);
}

const RuleRecord* firstMatchingRule(const DomainRecord& domain, const IncomingEmail& email) {
  for (const RuleRecord& rule : domain.rules) {
    // The flags are tested first, so a rule that is off or frozen costs no parsing or search. The
    // result points into domain.rules and is valid only while that list stays unchanged.
    if (rule.active && !rule.frozen && ruleMatches(rule, email)) return &rule;
  }
  return nullptr;
}

// For a condition the field, the operator and the value are checked independently, so one call can
// report a problem with each; an expression's text gives at most its first error.
std::vector<FieldError> configProblems(std::string_view type,
                                       const std::map<std::string, std::string>& config) {
  std::vector<FieldError> problems;
  auto add = [&](std::string key, std::string detail) {
    problems.push_back(FieldError{"config." + key, std::move(detail)});
  };
  if (type == "expression") {
    for (const char* key : {"field", "operator", "value"}) {
      // Being present is enough: a key with an empty value is reported too.
      if (config.contains(key)) {
        add(key, "An expression rule has only an expression; leave out field, operator and value.");
      }
    }
    if (auto checked = ExpressionReader(configText(config, "expression"), nullptr).read();
        !checked) {
      add("expression", checked.error());
    }
    return problems;
  }

  if (config.contains("expression")) {
    add("expression", "Only an expression rule has an expression; send \"type\": \"expression\".");
  }
  const std::string field = configText(config, "field");
  if (field.empty()) {
    add("field", "Give the part of the email to look at: subject, body, from or to.");
  } else if (partNamed(field, kConditionParts) == nullptr) {
    add("field", fmt::format("Use subject, body, from or to, not {}.", quote(field)));
  }
  const std::string word = configText(config, "operator");
  // Looked up before the value is checked, because only the matches operator needs the value to
  // compile as a pattern.
  const Comparison* comparison = comparisonNamed(kConditionOperators, word);
  if (word.empty()) {
    add("operator", "Give an operator: contains, starts_with, ends_with, is or matches.");
  } else if (comparison == nullptr) {
    add("operator",
        fmt::format("Use contains, starts_with, ends_with, is or matches, not {}.", quote(word)));
  }
  const std::string value = configText(config, "value");
  if (value.empty()) {
    add("value", "Give the text to look for.");
  } else if (value.size() > kMaxRuleText) {
    // Applies to every operator, so a long text gets this message and is not compiled.
    add("value", fmt::format("The text is at most {} characters long.", kMaxRuleText));
  } else if (comparison != nullptr && *comparison == Comparison::Matches) {
    if (auto compiled = compilePattern(value); !compiled) add("value", compiled.error());
  }
  return problems;
}

}  // namespace odx::sandbox
