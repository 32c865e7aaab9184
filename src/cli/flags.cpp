/*
 * Binds flags to variables of the program and turns their text into typed values. Each ...Var
 * method records a pointer to the variable, its kind and its default, and writes the default at
 * once, so the variable is usable even if nothing is parsed. Later set converts a word and stores
 * it through the pointer, and reset restores the default. kind, target and defaultValue must name
 * the same type, since the typed accesses throw otherwise. The variables are not owned and must
 * outlive every set or reset.
 */
#include <fmt/format.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/internal.h"
#include "support/duration.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace odx::cli {
namespace {

// The spellings that Go's strconv.ParseBool accepts, which users of such tools expect.
std::expected<bool, std::string> parseBool(std::string_view text) {
  // The match is exact: "yes" or "tRUE" is an error, not false.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected<std::string>("invalid syntax");
}

}  // namespace

std::string_view FlagSet::Flag::typeWord() const {
  switch (kind) {
    case Kind::String:
      return "string";
    case Kind::Int:
      return "int";
    case Kind::StringArray:
      return "stringArray";
    case Kind::Duration:
      return "duration";
    // A boolean has no type word, which makes help print its name alone.
    case Kind::Bool:
      break;
  }
  return "";
}

namespace {

// Where the first word of a usage set in backquotes starts and ends (after its closing
// backquote); nothing when the usage has no such word.
std::optional<std::pair<size_t, size_t>> backquotedWord(std::string_view usage) {
  const size_t open = usage.find('`');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = usage.find('`', open + 1);
  // A single backquote without a partner is ordinary text and stays in the usage shown.
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{open, close + 1};
}

}  // namespace

std::string_view FlagSet::Flag::valueName() const {
  const auto word = backquotedWord(usage);
  if (!word) return typeWord();
  // Cuts the word out without its backquotes. In "delay every answer by `MS` milliseconds" the
  // pair is 22 and 26, so two characters from 23 are taken. The view points into usage and is
  // valid only while that string is unchanged.
  return std::string_view(usage).substr(word->first + 1, word->second - word->first - 2);
}

std::string FlagSet::Flag::shownUsage() const {
  std::string shown = usage;
  if (const auto word = backquotedWord(usage)) {
    // The closing backquote goes first; erasing the opening one first would shift its position by
    // one.
    shown.erase(word->second - 1, 1);
    shown.erase(word->first, 1);
  }
  return shown;
}

std::string FlagSet::Flag::displayName() const {
  if (shorthand == '\0') return "--" + name;
  return fmt::format("-{}, --{}", shorthand, name);
}

// A value that can't be converted returns before the variable or changed is touched, so a failed
// set leaves the flag as it was.
Result<> FlagSet::Flag::set(std::string_view value) {
  switch (kind) {
    case Kind::String:
      *std::get<std::string*>(target) = std::string(value);
      break;
    case Kind::Bool: {
      auto parsed = parseBool(value);
      if (!parsed) return fail(parsed.error());
      *std::get<bool*>(target) = *parsed;
      break;
    }
    case Kind::Int: {
      auto parsed = parseInteger(value);
      if (!parsed) return fail(parsed.error());
      *std::get<int64_t*>(target) = *parsed;
      break;
    }
    case Kind::Duration: {
      auto parsed = parseDuration(value);
      // The parser's own reason is replaced by a hint with sample values, which setFlag puts after
      // the flag's name.
      if (!parsed) return fail("write a length of time such as 90s, 10m or 1h30m");
      *std::get<std::chrono::nanoseconds*>(target) = *parsed;
      break;
    }
    case Kind::StringArray: {
      // The first occurrence replaces whatever the variable held, later ones add to it.
      auto* values = std::get<std::vector<std::string>*>(target);
      // Relies on changed being set only after the switch. Giving the flag twice, with a and then
      // b, clears the list once and ends with both. A value is one element as it stands; "a,b" is
      // not split.
      if (!changed) values->clear();
      values->emplace_back(value);
      break;
    }
  }
  changed = true;
  return {};
}

void FlagSet::Flag::reset() {
  // The pointer's type selects the default's alternative: a target of int64_t* reads the int64_t
  // in defaultValue.
  std::visit(
      [this](auto* variable) {
        *variable = std::get<std::remove_pointer_t<decltype(variable)>>(defaultValue);
      },
      target);
  changed = false;
}

// Defined here, where Flag is a complete type, because destroying the owned flags needs its full
// definition.
FlagSet::FlagSet() = default;
FlagSet::~FlagSet() = default;

// Each flag is allocated on its own, so references and pointers to it stay valid when the vector
// grows. Equal names aren't looked for here; addBuiltinFlags does its own lookup first.
FlagSet::Flag& FlagSet::add(std::string name, char shorthand, std::string usage) {
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

void FlagSet::stringVar(std::string* target, std::string name, char shorthand, std::string value,
                        std::string usage) {
  Flag& flag = add(std::move(name), shorthand, std::move(usage));
  flag.kind = Flag::Kind::String;
  flag.target = target;
  // An empty default leaves defaultText empty, and help then omits the "(default ...)" note. The
  // other kinds do the same for false, 0 and a zero duration.
  if (!value.empty()) flag.defaultText = quote(value);
  // Copied before the next statement moves value away.
  flag.defaultValue = value;
  *target = std::move(value);
}

void FlagSet::boolVar(bool* target, std::string name, char shorthand, bool value,
                      std::string usage) {
  Flag& flag = add(std::move(name), shorthand, std::move(usage));
  flag.kind = Flag::Kind::Bool;
  flag.target = target;
  if (value) flag.defaultText = "true";
  flag.defaultValue = value;
  *target = value;
}

void FlagSet::intVar(int64_t* target, std::string name, char shorthand, int64_t value,
                     std::string usage) {
  Flag& flag = add(std::move(name), shorthand, std::move(usage));
  flag.kind = Flag::Kind::Int;
  flag.target = target;
  if (value != 0) flag.defaultText = std::to_string(value);
  flag.defaultValue = value;
  *target = value;
}

void FlagSet::durationVar(std::chrono::nanoseconds* target, std::string name, char shorthand,
                          std::chrono::nanoseconds value, std::string usage) {
  Flag& flag = add(std::move(name), shorthand, std::move(usage));
  flag.kind = Flag::Kind::Duration;
  flag.target = target;
  if (value.count() != 0) flag.defaultText = formatDuration(value);
  flag.defaultValue = value;
  *target = value;
}

void FlagSet::stringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                             std::string usage) {
  Flag& flag = add(std::move(name), shorthand, std::move(usage));
  flag.kind = Flag::Kind::StringArray;
  flag.target = target;
  // This kind takes no starting value: its default is the empty list, and whatever the variable
  // held is dropped on registration.
  flag.defaultValue = std::vector<std::string>();
  target->clear();
}

const std::vector<std::unique_ptr<FlagSet::Flag>>& FlagSet::all() const {
  return flags_;
}

}  // namespace odx::cli
