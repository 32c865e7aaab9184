/*
 * Turns the raw flag values into the set of tool names to serve and the patterns to allow.
 * selectTools splits the list flags, checks their names against the offered tools and then
 * filters; it may return an empty set, which requireServedTools afterwards turns into a failure
 * that explains the choice. parseAllowlist splits its values the same way. Nothing is kept between
 * calls: the options and the offered tools are passed in each time.
 */
#include "commands/mcp/options.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/quote.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

// Stops at the first unknown name. Names must match exactly, case included, and flag comes without
// its dashes, which the message adds.
Result<> checkToolNames(const std::vector<std::string>& names, std::string_view flag,
                        const std::vector<OfferedTool>& offered) {
  for (const std::string& name : names) {
    bool known = std::any_of(offered.begin(), offered.end(),
                             [&](const OfferedTool& tool) { return tool.name == name; });
    if (known) continue;
    std::vector<std::string> all;
    for (const OfferedTool& tool : offered) all.push_back(tool.name);
    return fail(fmt::format("--{} names {}, which is no tool. The tools are {}.", flag, quote(name),
                            join(all, ", ")));
  }
  return {};
}

// The flags as given, and what --read-only keeps, for a choice that leaves no tool.
std::string nothingServed(const MCPOptions& options, const std::vector<OfferedTool>& offered) {
  // The names are the tools' own, checked already; only an empty list needs writing out.
  auto names = [](const std::vector<std::string>& values) {
    // Values "a, b" and "c" are shown as a,b,c; a lone "," holds no item and is shown as "".
    std::string list = join(splitList(values), ",");
    return list.empty() ? std::string("\"\"") : list;
  };
  std::vector<std::string> flags;
  if (options.readOnly) flags.push_back("--read-only");
  if (!options.tools.empty()) flags.push_back("--tools " + names(options.tools));
  if (!options.excludeTools.empty())
    flags.push_back("--exclude-tools " + names(options.excludeTools));
  std::string text = fmt::format("No tool is left to serve with {}.", join(flags, " "));
  // Read-only comes first because it may have removed tools that the other flags kept.
  if (options.readOnly) {
    std::vector<std::string> reading;
    for (const OfferedTool& tool : offered) {
      if (tool.readOnly) reading.push_back(tool.name);
    }
    text += fmt::format(" --read-only serves only the tools that read: {}.", join(reading, ", "));
  } else if (options.tools.empty()) {
    text += " Leave at least one tool out of --exclude-tools.";
  } else if (options.excludeTools.empty()) {
    // Names were checked before, so without the other two flags an empty choice means that --tools
    // held no name.
    text += " Name at least one tool in --tools, such as overview.";
  } else {
    text += " Name at least one tool in --tools that --exclude-tools doesn't name.";
  }
  return text;
}

}  // namespace

std::vector<std::string> splitList(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (std::string_view value : values) {
    // "a, ,b" gives "a", a blank item that is dropped, then "b". Without a comma left, substr
    // takes the rest and the loop ends.
    for (;;) {
      size_t comma = value.find(',');
      std::string_view item = trim(value.substr(0, comma), blanks);
      if (!item.empty()) items.emplace_back(item);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return items;
}

Result<std::set<std::string>> selectTools(const MCPOptions& options,
                                          const std::vector<OfferedTool>& offered) {
  std::vector<std::string> named = splitList(options.tools);
  std::vector<std::string> excluded = splitList(options.excludeTools);
  // Checked before any filtering, so a misspelt name fails even where --read-only would have
  // dropped the tool.
  if (auto checked = checkToolNames(named, "tools", offered); !checked)
    return fail(checked.error());
  if (auto checked = checkToolNames(excluded, "exclude-tools", offered); !checked)
    return fail(checked.error());
  std::set<std::string> served;
  for (const OfferedTool& tool : offered) {
    if (options.readOnly && !tool.readOnly) continue;
    // Asks whether the flag was given, not whether it named anything: --tools "" serves nothing
    // rather than everything.
    if (!options.tools.empty() && std::ranges::find(named, tool.name) == named.end()) continue;
    // Exclusion wins over a name in --tools.
    if (std::ranges::find(excluded, tool.name) != excluded.end()) continue;
    served.insert(tool.name);
  }
  return served;
}

Result<> requireServedTools(const std::set<std::string>& served, const MCPOptions& options,
                            const std::vector<OfferedTool>& offered) {
  if (served.empty()) return fail(nothingServed(options, offered));
  return {};
}

Result<std::optional<std::vector<AllowPattern>>> parseAllowlist(
    const std::vector<std::string>& values, std::string_view flag, bool urls) {
  // Looks at the values before splitting: one empty value is a flag given, and yields an empty
  // list instead of nullopt.
  if (values.empty()) return std::nullopt;
  std::vector<AllowPattern> patterns;
  for (const std::string& item : splitList(values)) {
    // The first bad item fails the whole flag, so no partial allowlist is returned.
    auto pattern = parseAllowPattern(item, urls);
    if (!pattern) {
      std::string_view forms =
          urls ? "whole addresses (ana@example.com), domains (@example.com), domains with their "
                 "subdomains (@*.example.com) and https:// URL prefixes "
                 "(https://hooks.example.com/)"
               : "whole addresses (ana@example.com), domains (@example.com) and domains with "
                 "their subdomains (@*.example.com)";
      return fail(fmt::format("--{} takes {}, not {}.", flag, forms, quote(item)));
    }
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

}  // namespace odx::commands
