/*
 * Checks the trail kept of tool calls: the exact JSON line auditRecord makes of one call, and how
 * AuditLog behaves when its file can't be opened or written. The record is built from its
 * parameters alone in these cases, while the log is tried on real paths. A failed append leaves
 * the log unusable, and usable() then reports the same error.
 */
#include "commands/mcp/audit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/file_size_limit.h"

namespace odx::commands {
namespace {

using nlohmann::json;

// Passed in as the time of each record, so that the whole line can be compared; it is written in
// UTC, whatever the machine's time zone.
constexpr std::time_t kMay1At10 = 1777629600;  // 2026-05-01T10:00:00Z

TEST(AuditRecord, KeepsWhatWasAskedWhatWasDecidedAndWhatCameOfIt) {
  struct Case {
    std::string tool;
    json arguments;
    Decision decision;
    // The flag after the text marks an error: true puts the text in the record under "error",
    // false leaves it out.
    mcp::ToolResult result;
    std::string line;
  };
  std::vector<Case> cases = {
      {"send",
       {{"from", "hello@example.com"},
        {"to", {"ana@example.net"}},
        {"bcc", {"bo@example.net"}},
        {"subject", "Hi"},
        {"text", "secret body"},
        {"html", "<p>secret body</p>"}},
       Decision::confirmed,
       {"{\n  \"status\": \"queued\",\n  \"logs\": [\n    {\"recipient\": \"ana@example.net\", "
        "\"log_id\": \"l1\"},\n    {\"recipient\": \"bo@example.net\", \"log_id\": \"l2\"}\n  ]\n}",
        false},
       R"({"time":"2026-05-01T10:00:00Z","tool":"send","arguments":{"bcc":["bo@example.net"],"from":"hello@example.com","subject":"Hi","to":["ana@example.net"]},"decision":"confirmed","outcome":"ok","log_ids":["l1","l2"]})"},
      {"send",
       {{"from", "hello@example.com"}, {"to", {"x@evil.example"}}, {"text", "body"}},
       Decision::refused,
       {"x@evil.example is not among the recipients --allow-recipients allows.", true},
       R"({"time":"2026-05-01T10:00:00Z","tool":"send","arguments":{"from":"hello@example.com","to":["x@evil.example"]},"decision":"refused","outcome":"error","error":"x@evil.example is not among the recipients --allow-recipients allows."})"},
      {"addresses_destroy",
       {{"address", "sales@example.com"}},
       Decision::declined,
       {"The user declined, so nothing was done.", true},
       R"({"time":"2026-05-01T10:00:00Z","tool":"addresses_destroy","arguments":{"address":"sales@example.com"},"decision":"declined","outcome":"error","error":"The user declined, so nothing was done."})"},
      // Only a send's bodies are left out, and only a send has log ids.
      {"addresses_new",
       {{"address", "text@example.com"}, {"destinations", {"a\nb@example.net"}}},
       Decision::allowed,
       {"{\n  \"logs\": [{\"log_id\": \"x\"}]\n}", false},
       R"({"time":"2026-05-01T10:00:00Z","tool":"addresses_new","arguments":{"address":"text@example.com","destinations":["a\nb@example.net"]},"decision":"allowed","outcome":"ok"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(auditRecord(kMay1At10, c.tool, c.arguments, c.decision, c.result), c.line);
  }
}

TEST(AuditLog, AFileThatCannotBeOpenedOrWrittenSaysSoAndStopsChanges) {
  auto missing = AuditLog::open("/nonexistent-folder/audit.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Couldn't open the audit log /nonexistent-folder/audit.log: no such file or directory");
  // Every write to /dev/full would fail as on a full disk, but a device keeps no trail.
  auto device = AuditLog::open("/dev/full");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().text(),
            "Couldn't open the audit log /dev/full: it is a device, not a file.");

  // A limit on the file's size fails the write as a full disk would.
  std::string folder = ::testing::TempDir() + "audit-XXXXXX";
  // mkdtemp replaces the X's within folder itself, so the path below can only be built after this
  // call.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/audit.log";
  auto full = AuditLog::open(path);
  ASSERT_TRUE(full) << full.error().text();
  // Shows that the log starts out usable, so the refusal further down comes from the failed
  // append.
  EXPECT_TRUE((*full)->usable());
  // With a limit of zero even this two-byte record is too much, and the write fails with "file too
  // large".
  auto appended = testlib::withFileSizeLimit(0, [&] { return (*full)->append("{}"); });
  const std::string stopped = "Couldn't write to the audit log " + path +
                              ": file too large. Calls that change something are refused until "
                              "the server starts again.";
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().text(), stopped);
  ASSERT_FALSE((*full)->usable());
  EXPECT_EQ((*full)->usable().error().text(), stopped);
  // The file goes first, since rmdir removes only an empty folder.
  std::remove(path.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace odx::commands
