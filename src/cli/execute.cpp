/*
 * Runs one command line against a tree of commands. execute completes the tree with built-in
 * commands and flags, puts every flag back to its default, walks the words down to a command,
 * parses the remaining words with that command's flags and, after the checks, calls its run
 * function. Finding and parsing are separate passes over the same words, so consumesNextWord and
 * parseFlags must agree on which words are flag values. The checks read each flag's changed mark,
 * not its value. Failures travel back as error results; the only text written here is help and
 * version.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "cli/internal.h"
#include "support/ascii.h"
#include "support/quote.h"

namespace odx::cli {
namespace {

// Edit distance over bytes, keeping one row of the table instead of all of it. Before an inner
// step, row[j] still holds the value for the previous letter of a, row[j - 1] already the one for
// this letter, and diagonal the old row[j - 1], which would otherwise be lost. "buld" to "build"
// gives 1; two swapped letters, as in "stauts" for "status", give 2.
size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string suggestionsFor(const Command& cmd, std::string_view word) {
  const std::string typed = lowerASCII(word);
  std::string lines;
  for (const Command* child : visibleChildren(cmd)) {
    const std::string candidate = lowerASCII(child->name());
    // The prefix test catches abbreviations that the distance rejects: "comp" is six edits from
    // "completion" but starts it. With a limit of 2, a word of one or two letters matches every
    // name of at most two letters.
    if (levenshtein(typed, candidate) <= 2 || candidate.starts_with(typed)) {
      lines += "\t" + child->name() + "\n";
    }
  }
  return lines.empty() ? lines : "\n\nDid you mean this?\n" + lines;
}

}  // namespace

bool takesOnlySubcommands(const Command& cmd) {
  return !cmd.commands().empty() && !cmd.args;
}

Error unknownCommand(const Command& cmd, std::string_view word) {
  return Error(fmt::format("unknown command {} for {}{}", quote(word), quote(cmd.commandPath()),
                           suggestionsFor(cmd, word)));
}

// A flag this command doesn't know is assumed to take a value, so that the value of a
// subcommand's flag written before the subcommand is not taken for a command name.
bool consumesNextWord(const Command& cmd, std::string_view word) {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string_view::npos) return false;
    const FlagSet::Flag* flag = findFlag(cmd, word.substr(2));
    return flag == nullptr || flag->takesValue();
  }
  // Follows a group of shorthands as parseFlags does. With a and b boolean and o taking a value,
  // "-abo" takes the next word, while "-abofile" carries its value "file" itself. An unknown
  // letter is assumed to take a value only when it stands alone, as in "-x"; in "-xy" the rest of
  // the word may already be that value.
  for (size_t i = 1; i < word.size(); ++i) {
    const FlagSet::Flag* flag = findShorthand(cmd, word[i]);
    if (flag == nullptr) return word.size() == 2;
    if (flag->takesValue()) return i + 1 == word.size();
  }
  return false;
}

bool isFlagWord(std::string_view word) {
  return word.size() > 1 && word[0] == '-';
}

namespace {

struct Found {
  Command* command;
  Args rest;
};

// Descends one level for each word that names a subcommand and returns the deepest command with
// all other words in their order. For "--level 3 serve x", where serve is a subcommand and --level
// takes a value, the command is serve and rest is "--level 3 x". Flags written before the
// subcommand are thus parsed later with the flags of the command found.
Result<Found> findCommand(Command& root, const Args& args) {
  Command* cmd = &root;
  std::vector<bool> commandWord(args.size(), false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (isFlagWord(word)) {
      // Skips the value so that it isn't looked up as a subcommand. When the flag is the last
      // word, i merely passes the end and parseFlags reports the lacking argument.
      if (consumesNextWord(*cmd, word)) ++i;
      continue;
    }
    if (word.empty() || word == "-") continue;
    Command* child = findChild(*cmd, word);
    if (child == nullptr) {
      if (takesOnlySubcommands(*cmd)) return std::unexpected(unknownCommand(*cmd, word));
      // The first plain argument ends the search, so a later word that happens to equal a
      // subcommand's name stays an argument.
      break;
    }
    commandWord[i] = true;
    cmd = child;
  }
  Found found{cmd, {}};
  for (size_t i = 0; i < args.size(); ++i) {
    // Words are dropped by position, not by text: an argument equal to the command's name
    // survives. A "--" also stays, since parseFlags needs it.
    if (!commandWord[i]) found.rest.push_back(args[i]);
  }
  return found;
}

Result<> setFlag(FlagSet::Flag& flag, std::string_view value) {
  if (auto set = flag.set(value); !set) {
    return fail(fmt::format("invalid argument {} for {} flag: {}", quote(value),
                            quote(flag.displayName()), set.error().text()));
  }
  return {};
}

// Sets flags as it meets them and returns the other words; flags and arguments may be mixed until
// "--", after which everything is positional. An error stops at once, leaving the flags before it
// set until the next resetFlags.
Result<Args> parseFlags(Command& cmd, const Args& args) {
  Args positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (!isFlagWord(word)) {
      positional.push_back(word);
      continue;
    }

    if (word.starts_with("--")) {
      const std::string_view body = std::string_view(word).substr(2);
      const size_t equals = body.find('=');
      // Without "=", equals is npos and substr takes the whole body. "--=x" gives an empty name
      // and "---x" one that starts with a dash; both are refused before any lookup.
      const std::string_view name = body.substr(0, equals);
      if (name.empty() || name[0] == '-' || name[0] == '=') {
        return fail("bad flag syntax: " + word);
      }
      FlagSet::Flag* flag = findFlag(cmd, name);
      if (flag == nullptr) return fail(fmt::format("unknown flag: --{}", name));
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = body.substr(equals + 1);
      } else if (!flag->takesValue()) {
        // A boolean never takes the next word: "--force false" sets it to true and leaves "false"
        // as an argument. Only "--force=false" turns it off.
        value = "true";
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, even "--" or one that starts with a dash.
        value = args[++i];
      } else {
        return fail("flag needs an argument: " + word);
      }
      if (auto set = setFlag(*flag, value); !set) return std::unexpected(set.error());
      continue;
    }

    // One or more shorthands: -abc, -ovalue, -o=value, -o value.
    const std::string_view shorthands = std::string_view(word).substr(1);
    for (size_t j = 0; j < shorthands.size(); ++j) {
      const char c = shorthands[j];
      FlagSet::Flag* flag = findShorthand(cmd, c);
      if (flag == nullptr) {
        return fail(fmt::format("unknown shorthand flag: {} in {}",
                                quoteRune(static_cast<unsigned char>(c)), word));
      }
      const std::string_view after = shorthands.substr(j + 1);
      std::string_view value;
      bool lastOfWord = true;
      // Tested before the flag's type, so that "-f=false" works for a boolean too. Of the branches
      // here, only a boolean without "=" lets the loop go on to the next letter: in "-fofile", f
      // becomes true, then o takes "file".
      if (after.starts_with("=")) {
        value = after.substr(1);
      } else if (!flag->takesValue()) {
        value = "true";
        lastOfWord = after.empty();
      } else if (!after.empty()) {
        value = after;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail(fmt::format("flag needs an argument: {} in {}",
                                quoteRune(static_cast<unsigned char>(c)), word));
      }
      if (auto set = setFlag(*flag, value); !set) return std::unexpected(set.error());
      if (lastOfWord) break;
    }
  }
  return positional;
}

std::string groupName(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// Guards against a required flag or group that names a flag the command doesn't accept. That is a
// mistake in the command's setup, not in what the user typed, and it is reported instead of
// dereferencing null.
Result<const FlagSet::Flag*> declaredFlag(const Command& cmd, const std::string& name) {
  const FlagSet::Flag* flag = findFlag(cmd, name);
  if (flag == nullptr) {
    return fail(
        fmt::format("flag {} is not declared on {}", quote(name), quote(cmd.commandPath())));
  }
  return flag;
}

Result<> checkRequiredFlags(const Command& cmd) {
  std::vector<std::string> missing;
  for (const auto& name : cmd.state().required) {
    auto flag = declaredFlag(cmd, name);
    if (!flag) return std::unexpected(flag.error());
    // A flag given with its default value counts as set, because changed records that it was
    // given.
    if (!(*flag)->changed) missing.push_back(name);
  }
  if (missing.empty()) return {};
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + quote(name);
  return fail(fmt::format("required flag(s) {} not set", names));
}

// The groups by name in byte order; a group declared twice counts once.
Result<std::map<std::string, std::vector<std::string>>> presentByGroup(
    const Command& cmd, const std::vector<std::vector<std::string>>& groups) {
  std::map<std::string, std::vector<std::string>> present;
  for (const auto& group : groups) {
    auto& names = present[groupName(group)];
    // A repeated group lands on the same key; without clearing, its flags would be listed twice
    // and one given flag would look like two that exclude each other.
    names.clear();
    for (const auto& name : group) {
      auto flag = declaredFlag(cmd, name);
      if (!flag) return std::unexpected(flag.error());
      if ((*flag)->changed) names.push_back(name);
    }
  }
  return present;
}

// The map's order decides which broken group is reported first, so the message doesn't depend on
// the order of declaration. The names of the flags given are sorted for the same reason.
Result<> checkFlagGroups(const Command& cmd) {
  auto atLeastOne = presentByGroup(cmd, cmd.state().oneRequiredGroups);
  if (!atLeastOne) return std::unexpected(atLeastOne.error());
  for (const auto& [name, present] : *atLeastOne) {
    if (present.empty()) {
      return fail(fmt::format("at least one of the flags in the group [{}] is required", name));
    }
  }
  auto atMostOne = presentByGroup(cmd, cmd.state().exclusiveGroups);
  if (!atMostOne) return std::unexpected(atMostOne.error());
  for (auto& [name, present] : *atMostOne) {
    if (present.size() > 1) {
      std::sort(present.begin(), present.end());
      return fail(fmt::format(
          "if any flags in the group [{}] are set none of the others can be; {} were all set", name,
          listText(present)));
    }
  }
  return {};
}

// Every command gets -h/--help, the root -v/--version when it has a version; a command
// that already uses the letter keeps it and the built-in flag goes without a shorthand.
void addBuiltinFlags(Command& cmd, bool isRoot) {
  auto& state = cmd.state();
  // This lookup also makes a second execute on the same tree harmless, as the flag added by the
  // first is found. If the command accepts a "help" flag of its own or an inherited one,
  // state.helpFlag isn't bound and stays false.
  if (findFlag(cmd, "help") == nullptr) {
    const char shorthand = findShorthand(cmd, 'h') == nullptr ? 'h' : '\0';
    state.flags.boolVar(&state.helpFlag, "help", shorthand, false, "help for " + cmd.name());
  }
  if (isRoot && !cmd.version.empty() && findFlag(cmd, "version") == nullptr) {
    const char shorthand = findShorthand(cmd, 'v') == nullptr ? 'v' : '\0';
    state.flags.boolVar(&state.versionFlag, "version", shorthand, false,
                        "version for " + cmd.name());
  }
  for (const auto& child : cmd.commands()) addBuiltinFlags(*child, false);
}

// A tree may be executed more than once (tests do); each run starts with no flag given.
void resetFlags(Command& cmd) {
  auto& state = cmd.state();
  for (const FlagSet* set : {&state.flags, &state.persistent}) {
    // Writes the defaults through the bound pointers, so the variables must still exist, and a
    // value the program put into one before execute is overwritten.
    for (const auto& flag : set->all()) flag->reset();
  }
  state.helpFlag = false;
  state.versionFlag = false;
  for (const auto& child : cmd.commands()) resetFlags(*child);
}

// Ties the output stream to the scope of execute: the destructor clears the pointer on every
// return and on an exception, so the root never keeps a stream that may be gone. Copying is
// deleted because a copy's end would clear it too early.
class OutputBinding {
 public:
  OutputBinding(Command& root, std::ostream& out) : root_(root) { root_.state().out = &out; }
  ~OutputBinding() { root_.state().out = nullptr; }
  OutputBinding(const OutputBinding&) = delete;
  OutputBinding& operator=(const OutputBinding&) = delete;

 private:
  Command& root_;
};

}  // namespace

Result<> execute(Command& root, const Args& args, std::ostream& out) {
  // Built-in commands come before the flags so that they get a help flag as well.
  addBuiltinCommands(root);
  addBuiltinFlags(root, true);
  resetFlags(root);
  OutputBinding binding(root, out);

  auto found = findCommand(root, args);
  if (!found) return std::unexpected(found.error());
  Command& cmd = *found->command;

  Args positional = found->rest;
  // With parsing disabled, flag words reach run unchanged among the arguments, and helpFlag stays
  // false.
  if (!cmd.state().disableFlagParsing) {
    auto parsed = parseFlags(cmd, found->rest);
    if (!parsed) return std::unexpected(parsed.error());
    positional = std::move(*parsed);
  }

  // Help and version come before every check, so they work even with wrong arguments or without
  // the required flags.
  if (cmd.state().helpFlag) {
    out << helpText(cmd);
    return {};
  }
  if (&cmd == &root && root.state().versionFlag) {
    out << fmt::format("{} version {}\n", root.name(), root.version);
    return {};
  }
  if (!cmd.run) {
    out << helpText(cmd);
    return {};
  }
  if (cmd.args) {
    if (auto valid = cmd.args(cmd, positional); !valid) return valid;
  }
  if (!cmd.state().skipPreRun) {
    // Only the nearest persistentPreRun, starting at the command itself, is called; those further
    // up are not. It receives the command being run, not the ancestor that declares it. It runs
    // before the flag checks below, so it can't assume that required flags were given.
    for (Command* c = &cmd; c != nullptr; c = c->parent()) {
      if (c->persistentPreRun) {
        if (auto ran = c->persistentPreRun(cmd, positional); !ran) return ran;
        break;
      }
    }
  }
  if (auto required = checkRequiredFlags(cmd); !required) return required;
  if (auto groups = checkFlagGroups(cmd); !groups) return groups;
  return cmd.run(cmd, positional);
}

}  // namespace odx::cli
