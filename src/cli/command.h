// A small command-line parser: nested commands, flags, argument validators, flag groups,
// generated help, suggestions and shell completion. It knows nothing about any one program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace odx::cli {

class Command;
using Args = std::vector<std::string>;

// A word the shell may complete to, and what it names (shown beside it by shells that can).
struct Candidate {
  std::string value;
  std::string description;
};
// The candidates for a word being typed, given the positional arguments before it; the parser
// keeps those that begin with the word. It runs only to complete: it must not print or prompt.
using CompleteFunc =
    std::function<std::vector<Candidate>(const Args& args, std::string_view toComplete)>;
using RunFunc = std::function<Result<>(Command&, const Args&)>;
using PositionalArgs = std::function<Result<>(const Command&, const Args&)>;

// Validators of the number of positional arguments, with the parser's messages.
PositionalArgs noArgs();                     // unknown command %q for %q, with close names
PositionalArgs exactArgs(int n);             // accepts %d arg(s), received %d
PositionalArgs minimumNArgs(int n);          // requires at least %d arg(s), only received %d
PositionalArgs maximumNArgs(int n);          // accepts at most %d arg(s), received %d
PositionalArgs rangeArgs(int min, int max);  // accepts between %d and %d arg(s), received %d

// The flags a command declares. Values are bound to variables the caller owns; the
// variable holds the default until the flag is given. Help names a flag's value by its type
// ("--find string"), or by the first word of its usage set in backquotes, which help shows
// without them: "the sandbox, such as `URL`" gives "--url URL   the sandbox, such as URL".
class FlagSet {
 public:
  FlagSet();
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // shorthand is '\0' for none.
  void stringVar(std::string* target, std::string name, char shorthand, std::string value,
                 std::string usage);
  void boolVar(bool* target, std::string name, char shorthand, bool value, std::string usage);
  void intVar(int64_t* target, std::string name, char shorthand, int64_t value, std::string usage);
  // A length of time written as "90s", "10m" or "1h30m" (support/duration.h); never negative.
  void durationVar(std::chrono::nanoseconds* target, std::string name, char shorthand,
                   std::chrono::nanoseconds value, std::string usage);
  // Each occurrence adds one value exactly as written; commas do not split.
  void stringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                      std::string usage);

  struct Flag;
  const std::vector<std::unique_ptr<Flag>>& all() const;

 private:
  // A new flag with these, whose kind, target and default the caller sets.
  Flag& add(std::string name, char shorthand, std::string usage);

  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
 public:
  Command();
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // "name <arg>..."; the first word is the command's name
  std::string shortText;  // one line, shown in lists of commands
  std::string longText;   // shown at the top of the command's help; shortText when empty
  std::string example;    // shown under "Examples:" as written
  std::string version;    // on the root: enables -v/--version
  bool hidden = false;    // left out of help and completion

  // None: any arguments; with subcommands, none at all: a word that names no subcommand is
  // an unknown command.
  PositionalArgs args;
  CompleteFunc completeArgs;  // none: the shell completes file names
  RunFunc run;                // none: the command shows its help
  RunFunc persistentPreRun;   // runs before this command and every command below it

  Command& addCommand(std::unique_ptr<Command> child);

  FlagSet& flags();            // this command's own flags
  FlagSet& persistentFlags();  // flags this command and every command below it accept

  void markFlagRequired(std::string name);
  // Flag groups, each named by its flags without dashes in the order given.
  void markFlagsMutuallyExclusive(std::vector<std::string> names);  // at most one present
  void markFlagsOneRequired(std::vector<std::string> names);        // at least one present

  // Completes the values of one of this command's flags (its own or its persistent ones)
  // instead of file names.
  void completeFlag(std::string_view name, CompleteFunc complete);

  // Whether the flag was on the command line, even with its default value.
  bool changed(std::string_view name) const;

  std::string name() const;
  std::string commandPath() const;  // names from the root down, joined by blanks
  Command* parent() const;
  const std::vector<std::unique_ptr<Command>>& commands() const;

  // The parser's bookkeeping, defined and used only inside the parser's own files.
  struct State;
  State& state() { return *state_; }
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// One man page: its name ("tool-group-command") and its roff text.
struct ManPage {
  std::string name;
  std::string text;
};

// A section that every page of a program holds, such as EXIT STATUS, ENVIRONMENT or FILES: its
// title, and its entries, each a term (a status, a variable, a file) and one paragraph on it.
struct ManSection {
  struct Entry {
    std::string term;
    std::string text;
  };
  std::string title;
  std::vector<Entry> entries;
};

// A man page of section 1 for every command of the tree but the hidden ones and help (the
// built-in commands added first), the root first: its name and short text, its usage, its long
// text, its flags and inherited flags, the sections given in their order, its examples, and the
// pages of its parent and subcommands. source is the footer's program and version, such as
// "tool 1.0"; its first word names the manual in the header ("Tool Manual").
std::vector<ManPage> manPages(Command& root, std::string_view source,
                              const std::vector<ManSection>& sections = {});

// Finds the command that args name, parses its flags, shows help or the version when asked
// (to out, with success), checks arguments, runs the persistent pre-run hook, checks required
// flags and flag groups, then calls the command's run function. Every failure is returned,
// never printed. Adds the "help" and "completion" commands to the root when missing.
Result<> execute(Command& root, const Args& args, std::ostream& out);

}  // namespace odx::cli
