// The audit trail of `ondrix mcp --audit-log FILE`: one JSON line for each call of a tool that
// changes something, written when the call ends.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp/server.h"
#include "platform/append_only_file.h"
#include "support/error.h"

namespace odx::commands {

// What the guards made of a call.
enum class Decision {
  allowed,    // nothing stopped it, and nobody was asked
  confirmed,  // the user said yes
  declined,   // the user said no, or dismissed the question
  refused,    // a guard stopped it: an allowlist, or a confirmation that could not be asked
};

// One line of the trail, without its line break: {"time", "tool", "arguments", "decision",
// "outcome"} and then "log_ids" for a send that went out, or "error" with the text of a
// failure. The time is RFC 3339 in UTC; the arguments are as given, but for a send's bodies
// ("text" and "html"), which are left out.
std::string auditRecord(std::time_t ended, std::string_view tool, const nlohmann::json& arguments,
                        Decision decision, const mcp::ToolResult& result);

class AuditLog {
 public:
  // Opens the file for appending, created 0600 when missing, as platform::AppendOnlyFile opens
  // one (only a file that no one else could have put there or could change); fails with
  // "Couldn't open the audit log %s: %s".
  static Result<std::shared_ptr<AuditLog>> open(const std::string& path);

  // Appends a record as one line with one write, one call at a time. Once a record could not
  // be written, every later call fails with that error, and every call that changes something is
  // refused from then on (usable). The changes that go unrecorded are then the one whose record
  // failed and those already past that check, running beside it: at most as many as the server
  // runs at once.
  Result<> append(const std::string& record);

  // The error that stops changes, once a record could not be written.
  Result<> usable() const;

 private:
  AuditLog(std::string path, platform::AppendOnlyFile file)
      : path_(std::move(path)), file_(std::move(file)) {}

  const std::string path_;
  const platform::AppendOnlyFile file_;
  mutable std::mutex mutex_;
  std::optional<Error> failed_;
};

}  // namespace odx::commands
