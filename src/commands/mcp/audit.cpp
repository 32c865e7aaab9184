/*
 * Turns a finished tool call into one line of JSON and appends it to a log that accepts nothing
 * more after its first failed write. auditRecord only formats and touches no file, while AuditLog
 * holds the file and the lasting error that append and usable both report under one mutex. Ask
 * usable before making a change, since append runs after it and can't undo it.
 */
#include "commands/mcp/audit.h"

#include <fmt/format.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "support/rfc3339.h"

namespace odx::commands {

namespace {

std::string_view decisionName(Decision decision) {
  switch (decision) {
    case Decision::allowed:
      return "allowed";
    case Decision::confirmed:
      return "confirmed";
    case Decision::declined:
      return "declined";
    case Decision::refused:
      return "refused";
  }
  return "";
}

// The log ids of a send's answer, one per recipient; nullopt for any other answer.
std::optional<nlohmann::ordered_json> logIDs(const std::string& answer) {
  // With exceptions turned off, text that isn't JSON parses to a discarded value, which the object
  // check below turns into nullopt.
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto logs = parsed.find("logs");
  if (logs == parsed.end() || !logs->is_array()) return std::nullopt;
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& log : *logs) {
    if (log.is_object() && log.contains("log_id"))
      ids.push_back(nlohmann::ordered_json(log["log_id"]));
  }
  // Entries without a log_id are skipped, so an empty "logs" gives an empty array rather than
  // nullopt.
  return ids;
}

}  // namespace

std::string auditRecord(std::time_t ended, std::string_view tool, const nlohmann::json& arguments,
                        Decision decision, const mcp::ToolResult& result) {
  // A copy, so the caller's arguments keep their bodies. Erasing an absent key does nothing, but a
  // send's arguments must be an object or erase throws.
  nlohmann::json kept = arguments;
  if (tool == "send") {
    kept.erase("text");
    kept.erase("html");
  }
  // The ordered type keeps the keys as listed here; plain json would sort them.
  nlohmann::ordered_json record{{"time", formatRFC3339(ended, 0)},
                                {"tool", tool},
                                {"arguments", kept},
                                {"decision", decisionName(decision)},
                                {"outcome", result.isError ? "error" : "ok"}};
  if (result.isError) {
    record["error"] = result.text;
  } else if (tool == "send") {
    if (auto ids = logIDs(result.text)) record["log_ids"] = std::move(*ids);
  }
  // Indent -1 keeps the record on one line, with line breaks inside strings escaped. Invalid UTF-8
  // is replaced, where the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::shared_ptr<AuditLog>> AuditLog::open(const std::string& path) {
  auto file = platform::AppendOnlyFile::open(path);
  if (!file) {
    return fail(fmt::format("Couldn't open the audit log {}: {}", path, file.error().text()));
  }
  return std::shared_ptr<AuditLog>(new AuditLog(path, std::move(*file)));
}

Result<> AuditLog::append(const std::string& record) {
  // One line at a time: a line cut short is cut off again before the next is written.
  std::lock_guard lock(mutex_);
  // The first error is never cleared, so the file isn't touched again through this object.
  if (failed_) return fail(*failed_);
  auto written = file_.appendLine(record);
  if (written) return {};
  failed_ = Error(fmt::format(
      "Couldn't write to the audit log {}: {}. Calls that change something are refused until the "
      "server starts again.",
      path_, written.error().text()));
  return fail(*failed_);
}

Result<> AuditLog::usable() const {
  std::lock_guard lock(mutex_);
  if (failed_) return fail(*failed_);
  return {};
}

}  // namespace odx::commands
