// What the parser's own files share: the flag and command records and the steps of execute.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command.h"

namespace odx::cli {

struct FlagSet::Flag {
  enum class Kind { String, Bool, Int, StringArray, Duration };

  std::string name;
  char shorthand = '\0';
  std::string usage;
  Kind kind = Kind::String;
  std::variant<std::string*, bool*, int64_t*, std::vector<std::string>*, std::chrono::nanoseconds*>
      target;
  // The value the variable holds until the flag is given, of the type target points to.
  std::variant<std::string, bool, int64_t, std::vector<std::string>, std::chrono::nanoseconds>
      defaultValue;
  std::string defaultText;  // as help shows it; empty when the default is the zero value
  CompleteFunc complete;    // none: its values complete as file names
  bool changed = false;

  bool takesValue() const { return kind != Kind::Bool; }
  bool repeatable() const { return kind == Kind::StringArray; }
  // "string", "int", "stringArray", "duration"; empty for a boolean.
  std::string_view typeWord() const;
  // The word help shows after the flag's names: the first word of the usage set in backquotes,
  // as MS in "delay every answer by `MS` milliseconds", else typeWord().
  std::string_view valueName() const;
  // The usage as help and completion show it: without the backquotes around that word.
  std::string shownUsage() const;
  // "-x, --name" or "--name", as the flag errors name it.
  std::string displayName() const;
  // Stores the value; on failure returns the short reason ("invalid syntax").
  Result<> set(std::string_view value);
  // Puts the default back into the variable: the flag is no longer given.
  void reset();
};

struct Command::State {
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;
  FlagSet flags;
  FlagSet persistent;
  std::vector<std::string> required;
  std::vector<std::vector<std::string>> exclusiveGroups;
  std::vector<std::vector<std::string>> oneRequiredGroups;

  // Built-in commands that read their words themselves take every argument as positional.
  bool disableFlagParsing = false;
  bool skipPreRun = false;

  bool helpFlag = false;
  bool versionFlag = false;
  // The stream execute writes to, set on the root for the length of one call.
  std::ostream* out = nullptr;
};

// A flag that the command accepts: its own, then the persistent flags of it and its
// ancestors, nearest first. Null when none matches.
FlagSet::Flag* findFlag(const Command& cmd, std::string_view name);
FlagSet::Flag* findShorthand(const Command& cmd, char shorthand);

// The command's own flags (local and persistent) and those it inherits, each sorted by name,
// without the ones an own flag hides.
std::vector<const FlagSet::Flag*> localFlags(const Command& cmd);
std::vector<const FlagSet::Flag*> inheritedFlags(const Command& cmd);

// A word that the parser reads as one or more flags: "-x...", "--name...", but not "-".
bool isFlagWord(std::string_view word);
// Whether a flag word written without "=" takes the next word as its value. A flag the
// command doesn't know is assumed to take one.
bool consumesNextWord(const Command& cmd, std::string_view word);

// A command with subcommands and no argument validator: a word after it that names none of
// them is an unknown command, not an argument.
bool takesOnlySubcommands(const Command& cmd);
// "unknown command %q for %q", with the subcommands whose names come close to the word.
Error unknownCommand(const Command& cmd, std::string_view word);

// Subcommand by name, hidden ones included; null when none.
Command* findChild(const Command& cmd, std::string_view name);
// Subcommands sorted by name, without hidden ones.
std::vector<const Command*> visibleChildren(const Command& cmd);
Command& rootOf(Command& cmd);

std::string helpText(const Command& cmd);
// The part of the help from "Usage:" on.
std::string usageText(const Command& cmd);

// Adds help, completion and the hidden __complete command to the root when missing.
void addBuiltinCommands(Command& root);

// The candidates for the last of words, one per line, then ":<directive>".
std::string completeWords(Command& root, const Args& words);

enum class Shell { Bash, Zsh, Fish, PowerShell };
std::string completionScript(Shell shell, std::string_view program);

}  // namespace odx::cli
