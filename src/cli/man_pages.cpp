// Man pages in roff from the command tree, so that they say what --help says.
#include <fmt/format.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/internal.h"
#include "support/strings.h"

namespace odx::cli {
namespace {

// Text as roff reads it literally: backslashes escaped, a hyphen as a minus sign where it
// stands in a flag or command name, and a line that would start with a control character held.
std::string roffText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string pageName(const Command& cmd) {
  std::string name = cmd.commandPath();
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name;
}

// A text as help lays it out, in roff: lines indented by two blanks are kept as they are (an
// example, a command to type); runs of other lines are one paragraph, filled to the reader's
// width.
std::string roffBlock(std::string_view text) {
  std::string out;
  bool preformatted = false;
  bool inParagraph = false;
  std::vector<std::string_view> lines;
  for (std::string_view rest = trimRight(text, asciiSpace); !rest.empty();) {
    const size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (std::string_view line : lines) {
    if (line.empty()) {
      if (preformatted) out += ".fi\n.RE\n";
      preformatted = inParagraph = false;
      continue;
    }
    const bool indented = line.starts_with("  ");
    if (indented && !preformatted) {
      out += ".RS 4\n.nf\n";
      preformatted = true;
    } else if (!indented && preformatted) {
      out += ".fi\n.RE\n";
      preformatted = false;
    }
    if (!indented && !inParagraph) {
      out += ".PP\n";
      inParagraph = true;
    }
    out += roffText(indented ? line.substr(2) : line) + "\n";
  }
  if (preformatted) out += ".fi\n.RE\n";
  return out;
}

std::string roffFlags(const std::vector<const FlagSet::Flag*>& flags) {
  std::string out;
  for (const FlagSet::Flag* flag : flags) {
    std::string names =
        flag->shorthand != '\0'
            ? fmt::format("\\fB\\-{}\\fR, \\fB\\-\\-{}\\fR", flag->shorthand, roffText(flag->name))
            : fmt::format("\\fB\\-\\-{}\\fR", roffText(flag->name));
    if (!flag->valueName().empty()) names += " \\fI" + roffText(flag->valueName()) + "\\fR";
    std::string usage = flag->shownUsage();
    for (char& c : usage) {
      if (c == '\n') c = ' ';
    }
    if (!flag->defaultText.empty()) usage += fmt::format(" (default {})", flag->defaultText);
    // The usage below the names, never beside them, however short the names are.
    out += ".PP\n" + names + "\n.RS 4\n" + roffText(usage) + "\n.RE\n";
  }
  return out;
}

// A term and its paragraph for each entry, as a list of tagged paragraphs. A path in the
// paragraph is never hyphenated (\%), which would make it read as another path.
std::string roffSection(const ManSection& section) {
  std::string out = ".SH " + roffText(section.title) + "\n";
  for (const ManSection::Entry& entry : section.entries) {
    std::vector<std::string> words;
    for (std::string_view rest = entry.text; !rest.empty();) {
      const size_t end = rest.find_first_of(" \n");
      const std::string_view word = rest.substr(0, end);
      const bool path = word.find_first_of("/\\") != std::string_view::npos;
      if (!word.empty()) words.push_back((path ? "\\%" : "") + roffText(word));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    out += ".TP\n\\fB" + roffText(entry.term) + "\\fR\n" + join(words, " ") + "\n";
  }
  return out;
}

// manual names the manual in the header, such as "Tool Manual".
std::string manPage(const Command& cmd, std::string_view source, std::string_view manual,
                    const std::vector<ManSection>& sections) {
  const std::string name = pageName(cmd);
  std::string title = name;
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string page = fmt::format(".TH \"{}\" 1 \"\" \"{}\" \"{}\"\n", roffText(title),
                                 roffText(source), roffText(manual));
  page += ".SH NAME\n" + roffText(name) + " \\- " + roffText(cmd.shortText) + "\n";

  page += ".SH SYNOPSIS\n";
  const auto children = visibleChildren(cmd);
  if (cmd.run) {
    std::string rest = cmd.use.substr(cmd.name().size());
    if (rest.find("[flags]") == std::string::npos) rest += " [flags]";
    page += ".B " + roffText(cmd.commandPath()) + "\n" + roffText(trim(rest, asciiSpace)) + "\n";
  }
  if (!children.empty()) {
    if (cmd.run) page += ".br\n";
    page += ".B " + roffText(cmd.commandPath()) + "\n[command]\n";
  }

  const std::string_view description = cmd.longText.empty() ? cmd.shortText : cmd.longText;
  page += ".SH DESCRIPTION\n" + roffBlock(description);

  if (const auto local = localFlags(cmd); !local.empty()) {
    page += ".SH OPTIONS\n" + roffFlags(local);
  }
  if (const auto inherited = inheritedFlags(cmd); !inherited.empty()) {
    page += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + roffFlags(inherited);
  }
  for (const ManSection& section : sections) page += roffSection(section);
  if (!trimRight(cmd.example, asciiSpace).empty()) {
    page += ".SH EXAMPLES\n" + roffBlock(cmd.example);
  }

  std::vector<std::string> related;
  if (cmd.parent() != nullptr) related.push_back(pageName(*cmd.parent()));
  for (const Command* child : children) {
    if (child->name() != "help") related.push_back(pageName(*child));
  }
  if (!related.empty()) {
    std::vector<std::string> references;
    for (const std::string& page : related) {
      references.push_back("\\fB" + roffText(page) + "\\fR(1)");
    }
    page += ".SH SEE ALSO\n" + join(references, ",\n") + "\n";
  }
  return page;
}

void collectPages(const Command& cmd, std::string_view source, std::string_view manual,
                  const std::vector<ManSection>& sections, std::vector<ManPage>& pages) {
  pages.push_back({pageName(cmd), manPage(cmd, source, manual, sections)});
  for (const Command* child : visibleChildren(cmd)) {
    if (child->name() == "help") continue;
    collectPages(*child, source, manual, sections, pages);
  }
}

}  // namespace

std::vector<ManPage> manPages(Command& root, std::string_view source,
                              const std::vector<ManSection>& sections) {
  addBuiltinCommands(root);
  std::vector<ManPage> pages;
  std::string manual(source.substr(0, source.find(' ')));
  if (!manual.empty())
    manual[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(manual[0])));
  collectPages(root, source, manual + " Manual", sections, pages);
  return pages;
}

}  // namespace odx::cli
