// The flags of `ondrix mcp` and their checks at start: which tools are served, and the
// patterns of the allowlists. Each check fails with the error line that stops the command.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/mcp/allowlist.h"
#include "support/error.h"

namespace odx::commands {

// The flags as given. A list flag may be repeated, and each value may name several items
// separated by commas; a list flag not given at all is empty.
struct MCPOptions {
  bool readOnly = false;
  std::vector<std::string> tools = {};
  std::vector<std::string> excludeTools = {};
  std::vector<std::string> allowRecipients = {};
  std::vector<std::string> allowDestinations = {};
  bool confirm = false;
  std::string auditLog = {};
};

// The items of a list flag's values: split at commas, blanks around each item trimmed, empty
// items dropped.
std::vector<std::string> splitList(const std::vector<std::string>& values);

// A tool the server has, as far as choosing it goes.
struct OfferedTool {
  std::string name;
  bool readOnly = false;
};

// The names of the tools to serve: every tool, or with --read-only the read-only ones, and
// with --tools only those named; less those --exclude-tools names. A name that is no tool's
// fails with a message that names it and the tools there are.
Result<std::set<std::string>> selectTools(const MCPOptions& options,
                                          const std::vector<OfferedTool>& offered);

// Fails, naming the flags, when they leave no tool to serve.
Result<> requireServedTools(const std::set<std::string>& served, const MCPOptions& options,
                            const std::vector<OfferedTool>& offered);

// The patterns of --allow-recipients (flag "allow-recipients") or --allow-destinations, which
// alone takes URL prefixes; nullopt when the flag was not given, and an empty list when it was
// given without a pattern (nothing is allowed then). A value that is no pattern fails with a
// message that names it and the forms there are.
Result<std::optional<std::vector<AllowPattern>>> parseAllowlist(
    const std::vector<std::string>& values, std::string_view flag, bool urls);

}  // namespace odx::commands
