#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/internal.h"

namespace odx::cli {
namespace {

// What the shell should do besides offering the candidates, as a bit set.
constexpr int kDirectiveDefault = 0;  // nothing offered: the shell completes file names
constexpr int kDirectiveNoFiles = 4;  // never complete file names here

std::string firstLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  std::replace(line.begin(), line.end(), '\t', ' ');
  return line;
}

std::string candidate(std::string_view value, std::string_view description) {
  std::string line(value);
  if (!description.empty()) line += "\t" + firstLine(description);
  return line + "\n";
}

std::string flagCandidates(const Command& cmd, std::string_view toComplete,
                           const std::set<std::string>& given) {
  std::vector<const FlagSet::Flag*> flags = localFlags(cmd);
  for (const FlagSet::Flag* flag : inheritedFlags(cmd)) flags.push_back(flag);
  std::sort(flags.begin(), flags.end(),
            [](const FlagSet::Flag* a, const FlagSet::Flag* b) { return a->name < b->name; });
  std::string out;
  for (const FlagSet::Flag* flag : flags) {
    if (given.contains(flag->name) && !flag->repeatable()) continue;
    const std::string longName = "--" + flag->name;
    if (longName.starts_with(toComplete)) out += candidate(longName, flag->shownUsage());
    if (flag->shorthand != '\0') {
      const std::string shortName = std::string("-") + flag->shorthand;
      if (shortName.starts_with(toComplete)) out += candidate(shortName, flag->shownUsage());
    }
  }
  return out;
}

// The names of the flags a word sets, so that they are not offered again.
void noteGivenFlags(const Command& cmd, std::string_view word, std::set<std::string>& given) {
  if (word.starts_with("--")) {
    given.emplace(word.substr(
        2, word.find('=') == std::string_view::npos ? std::string_view::npos : word.find('=') - 2));
    return;
  }
  for (size_t i = 1; i < word.size(); ++i) {
    const FlagSet::Flag* flag = findShorthand(cmd, word[i]);
    if (flag == nullptr) return;
    given.insert(flag->name);
    if (flag->takesValue()) return;
  }
}

Result<std::ostream*> outputOf(Command& cmd) {
  std::ostream* out = rootOf(cmd).state().out;
  if (out == nullptr) return fail("the command ran outside execute, with nowhere to write");
  return out;
}

// The command that the words name, as help takes them: words after a command without
// subcommands are its arguments and ignored; a word after a group that names none of its
// subcommands fails as it would on the command line.
Result<Command*> commandNamed(Command& root, const Args& words) {
  Command* target = &root;
  for (const auto& word : words) {
    Command* child = findChild(*target, word);
    if (child == nullptr) {
      if (takesOnlySubcommands(*target)) return std::unexpected(unknownCommand(*target, word));
      break;
    }
    target = child;
  }
  return target;
}

std::unique_ptr<Command> newHelpCommand(Command& root) {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->shortText = "Help about any command";
  help->longText = fmt::format(
      "Show the help of any command: name it after help, such as {0} help [command].\n"
      "{0} [command] --help shows the same.",
      root.name());
  help->run = [](Command& cmd, const Args& args) -> Result<> {
    auto out = outputOf(cmd);
    if (!out) return std::unexpected(out.error());
    auto target = commandNamed(rootOf(cmd), args);
    if (!target) return std::unexpected(target.error());
    **out << helpText(**target);
    return {};
  };
  // The help command belongs to the root, which outlives it.
  help->completeArgs = [root = &root](const Args& args, std::string_view) {
    std::vector<Candidate> names;
    auto target = commandNamed(*root, args);
    if (!target || !takesOnlySubcommands(**target)) return names;
    for (const Command* child : visibleChildren(**target)) {
      names.push_back({child->name(), child->shortText});
    }
    return names;
  };
  return help;
}

struct ShellInfo {
  Shell shell;
  std::string_view name;
  std::string_view title;
  std::string_view loading;  // how to load the script; {0} is the program's name
};

constexpr ShellInfo kShells[] = {
    {Shell::Bash, "bash", "bash",
     "To load completions in your current shell session:\n\n"
     "  source <({0} completion bash)\n\n"
     "To load them in every new session, add that line to your ~/.bashrc.\n"
     "The script needs bash 4.1 or later."},
    {Shell::Zsh, "zsh", "zsh",
     "To load completions in your current shell session:\n\n"
     "  source <({0} completion zsh)\n\n"
     "To load them in every new session, save the script as _{0} in a folder of your $fpath:\n\n"
     "  {0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
     "Completion must be on in zsh (autoload -U compinit; compinit)."},
    {Shell::Fish, "fish", "fish",
     "To load completions in your current shell session:\n\n"
     "  {0} completion fish | source\n\n"
     "To load them in every new session:\n\n"
     "  {0} completion fish > ~/.config/fish/completions/{0}.fish"},
    {Shell::PowerShell, "powershell", "PowerShell",
     "To load completions in your current shell session:\n\n"
     "  {0} completion powershell | Out-String | Invoke-Expression\n\n"
     "To load them in every new session, add the output of that command to your PowerShell "
     "profile."},
};

std::unique_ptr<Command> newCompletionCommand(const Command& root) {
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->shortText = "Print a script that completes commands and flags in your shell";
  completion->longText = fmt::format(
      "Print a script that lets your shell complete {0}'s commands and flags.\n"
      "See the help of each shell's command for how to load it.",
      root.name());
  for (const ShellInfo& info : kShells) {
    auto child = std::make_unique<Command>();
    child->use = std::string(info.name);
    child->shortText = fmt::format("Print the completion script for {}", info.title);
    child->longText = fmt::format("Print the completion script for {}.\n\n", info.title) +
                      fmt::format(fmt::runtime(info.loading), root.name());
    child->args = noArgs();
    child->run = [shell = info.shell](Command& cmd, const Args&) -> Result<> {
      auto out = outputOf(cmd);
      if (!out) return std::unexpected(out.error());
      **out << completionScript(shell, rootOf(cmd).name());
      return {};
    };
    completion->addCommand(std::move(child));
  }
  return completion;
}

std::unique_ptr<Command> newCompleteCommand() {
  auto complete = std::make_unique<Command>();
  complete->use = "__complete [words...]";
  complete->shortText = "Print the candidates for the last word, for the completion scripts";
  complete->hidden = true;
  // The words are a command line being typed: they are matched, never parsed as flags of
  // this command, and nothing is checked that could stop the candidates from coming.
  complete->state().disableFlagParsing = true;
  complete->state().skipPreRun = true;
  complete->run = [](Command& cmd, const Args& words) -> Result<> {
    auto out = outputOf(cmd);
    if (!out) return std::unexpected(out.error());
    **out << completeWords(rootOf(cmd), words);
    return {};
  };
  return complete;
}

}  // namespace

void addBuiltinCommands(Command& root) {
  // A program without subcommands takes its words as arguments; a built-in command would
  // turn them into unknown commands.
  if (root.commands().empty()) return;
  if (findChild(root, "help") == nullptr) root.addCommand(newHelpCommand(root));
  if (findChild(root, "completion") == nullptr) root.addCommand(newCompletionCommand(root));
  if (findChild(root, "__complete") == nullptr) root.addCommand(newCompleteCommand());
}

namespace {

// The flag whose value the word leaves to the next word: "--name", or the last of a cluster of
// shorthands ("-yo"); null when none does or the command doesn't know it.
const FlagSet::Flag* flagAwaitingValue(const Command& cmd, std::string_view word) {
  if (!consumesNextWord(cmd, word)) return nullptr;
  if (word.starts_with("--")) return findFlag(cmd, word.substr(2));
  return findShorthand(cmd, word.back());
}

// The candidates that begin with the word being typed, each written with prefix before it, then
// the directive: no file names, since the values are known.
std::string knownValues(const std::vector<Candidate>& candidates, std::string_view prefix,
                        std::string_view toComplete) {
  std::string out;
  for (const Candidate& c : candidates) {
    if (c.value.starts_with(toComplete))
      out += candidate(std::string(prefix) + c.value, c.description);
  }
  return out + fmt::format(":{}\n", kDirectiveNoFiles);
}

}  // namespace

std::string completeWords(Command& root, const Args& words) {
  const std::string toComplete = words.empty() ? std::string() : words.back();
  Command* cmd = &root;
  Args positional;
  std::set<std::string> given;
  bool afterDashes = false;
  bool expectingValue = false;
  const FlagSet::Flag* valueOf = nullptr;  // the flag whose value is expected
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (expectingValue) {
      expectingValue = false;
    } else if (afterDashes) {
      positional.push_back(word);
    } else if (word == "--") {
      afterDashes = true;
    } else if (isFlagWord(word)) {
      noteGivenFlags(*cmd, word, given);
      expectingValue = consumesNextWord(*cmd, word);
      valueOf = flagAwaitingValue(*cmd, word);
    } else if (Command* child = positional.empty() ? findChild(*cmd, word) : nullptr) {
      cmd = child;
    } else {
      positional.push_back(word);
    }
  }

  // A flag's value could be anything, a file name most often, unless the flag knows its values.
  if (expectingValue) {
    if (valueOf != nullptr && valueOf->complete) {
      return knownValues(valueOf->complete(positional, toComplete), "", toComplete);
    }
    return fmt::format(":{}\n", kDirectiveDefault);
  }
  if (!afterDashes && toComplete.starts_with("-")) {
    if (const size_t eq = toComplete.find('='); eq != std::string::npos) {
      const FlagSet::Flag* flag =
          toComplete.starts_with("--") ? findFlag(*cmd, toComplete.substr(2, eq - 2)) : nullptr;
      if (flag == nullptr || !flag->complete) return fmt::format(":{}\n", kDirectiveDefault);
      const std::string value = toComplete.substr(eq + 1);
      return knownValues(flag->complete(positional, value), toComplete.substr(0, eq + 1), value);
    }
    return flagCandidates(*cmd, toComplete, given) + fmt::format(":{}\n", kDirectiveNoFiles);
  }

  std::string out;
  if (!afterDashes && positional.empty()) {
    for (const Command* child : visibleChildren(*cmd)) {
      if (child->name().starts_with(toComplete)) out += candidate(child->name(), child->shortText);
    }
  }
  bool takesMore = static_cast<bool>(cmd->run);
  if (takesMore && cmd->args) {
    Args withNext = positional;
    withNext.push_back(toComplete);
    takesMore = cmd->args(*cmd, withNext).has_value();
  }
  if (takesMore && cmd->completeArgs) {
    std::string values = knownValues(cmd->completeArgs(positional, toComplete), "", toComplete);
    return out + values;
  }
  return out + fmt::format(":{}\n", takesMore ? kDirectiveDefault : kDirectiveNoFiles);
}

}  // namespace odx::cli
