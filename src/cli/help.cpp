/*
 * Builds the help and usage text of a command as a list of sections, which are joined with a blank
 * line between them. usageSections makes everything from "Usage:" on and leaves out sections with
 * nothing to show; usageText prints just those, while helpText puts the description in front.
 * Nothing is written to a stream here; the callers receive strings.
 */
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace odx::cli {
namespace {

// Two columns: the flag's names and type, then its usage three blanks after the widest
// names; lines of a multi-line usage stay in the usage column.
std::string flagLines(const std::vector<const FlagSet::Flag*>& flags) {
  std::vector<std::string> left;
  size_t width = 0;
  for (const FlagSet::Flag* flag : flags) {
    std::string names = flag->shorthand != '\0'
                            ? fmt::format("  -{}, --{}", flag->shorthand, flag->name)
                            : fmt::format("      --{}", flag->name);
    if (!flag->valueName().empty())
      fmt::format_to(std::back_inserter(names), " {}", flag->valueName());
    width = std::max(width, runeCount(names));
    left.push_back(std::move(names));
  }
  // Width is counted in characters, not bytes, to keep the columns straight with non-ASCII value
  // names. If "  -o, --out string" is the widest at 18, every usage starts after 21 characters,
  // and so do its further lines.
  const std::string indent(width + 3, ' ');
  std::vector<std::string> lines;
  for (size_t i = 0; i < flags.size(); ++i) {
    std::string usage = flags[i]->shownUsage();
    for (size_t at = usage.find('\n'); at != std::string::npos; at = usage.find('\n', at + 1)) {
      usage.insert(at + 1, indent);
    }
    if (!flags[i]->defaultText.empty())
      usage += fmt::format(" (default {})", flags[i]->defaultText);
    lines.emplace_back(trimRight(padRight(left[i], width + 3) + usage, asciiSpace));
  }
  return join(lines, "\n");
}

std::vector<std::string> usageSections(const Command& cmd) {
  std::vector<std::string> sections;
  const auto children = visibleChildren(cmd);

  std::vector<std::string> usageLines;
  if (cmd.run) {
    // Puts the full path in place of the name that use begins with: for a command with path "app
    // get", "get <id>" becomes "app get <id> [flags]". This relies on use starting with name().
    std::string line = cmd.commandPath() + cmd.use.substr(cmd.name().size());
    if (cmd.use.find("[flags]") == std::string::npos) line += " [flags]";
    usageLines.push_back("  " + line);
  }
  // A command that both runs and has visible subcommands gets two usage lines.
  if (!children.empty()) usageLines.push_back("  " + cmd.commandPath() + " [command]");
  if (!usageLines.empty()) sections.push_back("Usage:\n" + join(usageLines, "\n"));

  if (!trimRight(cmd.example, asciiSpace).empty()) {
    // Only the end is trimmed, so the indentation of the first example line survives.
    sections.push_back("Examples:\n" + std::string(trimRight(cmd.example, asciiSpace)));
  }

  if (!children.empty()) {
    size_t width = 0;
    for (const Command* child : children) width = std::max(width, runeCount(child->name()));
    std::vector<std::string> lines;
    for (const Command* child : children) {
      lines.emplace_back(
          trimRight("  " + padRight(child->name(), width) + "  " + child->shortText, asciiSpace));
    }
    sections.push_back("Available Commands:\n" + join(lines, "\n"));
  }

  if (const auto local = localFlags(cmd); !local.empty()) {
    sections.push_back("Flags:\n" + flagLines(local));
  }
  if (const auto inherited = inheritedFlags(cmd); !inherited.empty()) {
    sections.push_back("Global Flags:\n" + flagLines(inherited));
  }

  if (!children.empty()) {
    sections.push_back(fmt::format(
        "Use \"{} [command] --help\" for more information about a command.", cmd.commandPath()));
  }
  return sections;
}

}  // namespace

std::string usageText(const Command& cmd) {
  const auto sections = usageSections(cmd);
  // A command with nothing to show gives an empty string rather than a lone newline.
  return sections.empty() ? std::string() : join(sections, "\n\n") + "\n";
}

std::string helpText(const Command& cmd) {
  std::vector<std::string> sections;
  // The long text replaces the short one; they are never shown together.
  const std::string_view description =
      trimRight(cmd.longText.empty() ? cmd.shortText : cmd.longText, asciiSpace);
  if (!description.empty()) sections.emplace_back(description);
  for (auto& section : usageSections(cmd)) sections.push_back(std::move(section));
  return sections.empty() ? std::string() : join(sections, "\n\n") + "\n";
}

}  // namespace odx::cli
