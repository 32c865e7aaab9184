// The guards the options of `ondrix mcp` put on the assistant's calls: where email may go, the
// user's own yes, and the audit trail. Without options there are none, and every call acts as
// the assistant asked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/mcp/allowlist.h"
#include "commands/mcp/audit.h"
#include "httpapi/records.h"
#include "mcp/server.h"
#include "support/error.h"

namespace odx::commands {

struct MCPGuards {
  std::optional<std::vector<AllowPattern>> recipients = {};    // --allow-recipients
  std::optional<std::vector<AllowPattern>> destinations = {};  // --allow-destinations
  bool confirm = false;                                        // --confirm
  std::shared_ptr<AuditLog> auditLog = nullptr;                // --audit-log

  // The line that the server's instructions gain so that the assistant knows what will be
  // refused and asked, or "" when no such guard is on.
  std::string instructionsLine() const;
};

// One call under the guards: the checks that refuse it, the user's confirmation, and what was
// decided, for the audit trail. Each check that stops the call fails with the text of its
// error result.
class GuardedCall {
 public:
  GuardedCall(const MCPGuards& guards, mcp::ToolCall& call) : guards_(guards), call_(call) {}
  // It keeps a reference to the guards, which must outlive it.
  GuardedCall(MCPGuards&&, mcp::ToolCall&) = delete;

  // Refuses the call when a recipient of the body (to, cc, then bcc) lies outside
  // --allow-recipients.
  Result<> checkRecipients(const nlohmann::json& body);

  // Refuses the call when a destination lies outside --allow-destinations, and whatever the
  // patterns, an email destination that is not exactly one plain address or a webhook URL whose
  // path has dot segments.
  Result<> checkDestinations(const std::vector<httpapi::Destination>& destinations);

  // With --confirm, asks the user, and fails unless they accept: when they decline, when the
  // client cannot ask them, or when asking fails; and while the question goes back in the
  // call's reply (mcp::ToolCall::awaitsAnswer), with nothing decided yet. Without it, passes.
  Result<> confirm(const std::string& question);

  Decision decision() const { return decision_; }

 private:
  Result<> refuse(Error error);

  const MCPGuards& guards_;
  mcp::ToolCall& call_;
  Decision decision_ = Decision::allowed;
};

}  // namespace odx::commands
