// Sending with the built command line against the built sandbox: at once, at a set time, the
// waiting copies listed and cancelled, and a send retried with its key taken once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

using nlohmann::json;

// The log ids in the second column of a RECIPIENT / LOG ID table, after its header.
std::vector<std::string> logIdsIn(const std::string& table) {
  std::vector<std::string> ids;
  size_t line = table.find('\n', table.find("LOG ID"));
  while (line != std::string::npos && line + 1 < table.size()) {
    size_t end = table.find('\n', line + 1);
    std::string row = table.substr(line + 1, end - line - 1);
    ids.push_back(row.substr(row.rfind(' ') + 1));
    line = end;
  }
  return ids;
}

// The local time (UTC here) this long from now as a person types it: "2026-11-04 09:00".
std::string typedTimeFromNow(std::chrono::minutes ahead) {
  std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
  return text;
}

// Runs `ondrix send ARGS...` with its address space limited to limitKiB, while `cat /dev/zero`
// writes into the named pipe `endless` for as long as it is read; nullopt when the built program
// cannot start under the limit at all (the sanitizers' builds reserve vast address space up
// front).
std::optional<ProcessResult> sendWithMemoryLimit(long limitKiB, const std::string& endless,
                                                 const std::vector<std::string>& args) {
  const std::string script = "ulimit -v " + std::to_string(limitKiB) + " && { cat /dev/zero >'" +
                             endless + "' 2>/dev/null & } && exec \"$0\" \"$@\"";
  const std::string probeScript =
      "ulimit -v " + std::to_string(limitKiB) + " && exec \"$0\" \"$@\"";
  ProcessResult probe = runProcess("/bin/sh", {"-c", probeScript, ondrixProgram, "--version"});
  if (probe.status != 0) return std::nullopt;
  std::vector<std::string> shellArgs{"-c",          script,
                                     ondrixProgram, "send",
                                     "--from",      "ana@example.com",
                                     "--to",        "guest@example.net"};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  return runProcess("/bin/sh", shellArgs, "", {}, std::chrono::seconds(60));
}

// A folder of the test's own, removed at the end.
class SendFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "send-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

// A pipe that never ends is read up to the ceiling, then refused (files are read before the
// key is looked up); a limit too tight for even that ends with the error line.
TEST_F(SendFiles, APipeThatNeverEndsIsRefusedWithinBoundedMemory) {
  const std::string endless = (folder_ / "endless").string();
  ASSERT_EQ(::mkfifo(endless.c_str(), 0600), 0);
  struct Case {
    std::string name;
    long limitKiB;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tooLarge = "Error: Couldn't read " + endless +
                               ": it is larger than 100 MiB, more than an email can carry\n";
  const Case cases[] = {
      {"a text body", 1 << 20, {"--text-file", endless}, tooLarge},
      {"an HTML body", 1 << 20, {"--html-file", endless}, tooLarge},
      {"an attachment", 1 << 20, {"--attach", endless}, tooLarge},
      {"an attachment in too little memory",
       200 << 10,
       {"--attach", endless},
       "Error: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = sendWithMemoryLimit(c.limitKiB, endless, c.args);
    if (!run) GTEST_SKIP() << "this build cannot run under a memory limit";
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->out, "");
    EXPECT_EQ(run->err, c.err);
  }
}

// Only a regular file or a pipe is read: a device may never end a read (a terminal's other
// end, a serial port) or stand for no file at all (the null device). Each is refused at once,
// in a dry run too.
TEST_F(SendFiles, NoDeviceIsReadAsABodyOrAnAttachment) {
  for (const char* device : {"/dev/ptmx", "/dev/null", "/dev/zero", "/dev/tty"}) {
    for (const char* flag : {"--text-file", "--html-file", "--attach"}) {
      SCOPED_TRACE(std::string(flag) + " " + device);
      ProcessResult r = runProcess(ondrixProgram,
                                   {"send", "--dry-run", "--from", "ana@example.com", "--to",
                                    "guest@example.net", flag, device},
                                   "", {}, std::chrono::seconds(10));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Error: Couldn't read " + std::string(device) + ": it is a device, not a file.\n");
    }
  }
  // A pipe, as the shell's <(command) hands one over, is read.
  ProcessResult piped =
      runProcess("/bin/bash",
                 {"-c", "exec \"$0\" send --dry-run --from ana@example.com --text-file <(echo Hi)",
                  ondrixProgram},
                 "", {}, std::chrono::seconds(10));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("\"text_body\": \"Hi\\n\""), std::string::npos) << piped.out;
}

// "-" reads a body from standard input as the shell gives it: a pipe, or a regular file it
// redirected; one that never ends is refused at the ceiling.
TEST_F(SendFiles, ABodyFromStandardInput) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ondrix-e2e-body-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "Redirected.\n";
  struct Case {
    std::string name;
    std::string feed;  // the shell's words that give standard input
    std::string body;
  };
  const Case cases[] = {
      {"a pipe", "printf 'Piped, not typed.\\n' | ", "Piped, not typed.\n"},
      {"a redirected file", "< '" + file.string() + "' ", "Redirected.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult run =
        runProcess("/bin/sh", {"-c", c.feed + "\"$0\" \"$@\"", ondrixProgram, "send", "--dry-run",
                               "--from", "ana@example.com", "--text-file", "-", "-o", "json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["body"]["text_body"], c.body);
  }
  std::filesystem::remove(file);

  ProcessResult endless = runProcess("/bin/sh",
                                     {"-c", "exec \"$0\" \"$@\" < /dev/zero", ondrixProgram, "send",
                                      "--dry-run", "--from", "ana@example.com", "--html-file", "-"},
                                     "", {}, std::chrono::seconds(60));
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err,
            "Error: Couldn't read standard input: it is larger than 100 MiB, more than an email "
            "can carry\n");
}

TEST_F(CommandLineAgainstSandbox, SendNowAndLaterThenListAndCancel) {
  startSandbox();
  saveKey();

  ProcessResult now =
      ondrix({"send", "--from", "Ana Lima <hello@example.com>", "--to", "guest@example.net", "--cc",
              "team@example.org", "--subject", "Your table", "--text", "See you at 8."});
  ASSERT_EQ(now.status, 0) << now.err;
  ASSERT_TRUE(
      now.out.starts_with("OK: queued for 2 recipients\nRECIPIENT           LOG ID\n"
                          "guest@example.net   log_"))
      << now.out;
  std::vector<std::string> sentIds = logIdsIn(now.out);
  ASSERT_EQ(sentIds.size(), 2u);
  auto entry = api("GET", "/domains/example.com/logs/" + sentIds[1]);
  ASSERT_TRUE(entry);
  json logged = json::parse(entry->body);
  EXPECT_EQ(logged["kind"], "outbound");
  EXPECT_EQ(logged["recipient"]["email"], "team@example.org");
  EXPECT_EQ(logged["events"].back()["status"], "delivered");

  const std::string when = typedTimeFromNow(std::chrono::minutes(120));
  ProcessResult later = ondrix({"send", "--from", "hello@example.com", "--to", "guest@example.net",
                                "--to", "friend@example.net", "--template", "receipt", "--data",
                                "order=1182", "--send-at", when});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_TRUE(later.out.starts_with("OK: scheduled for 2 recipients at " + when + " UTC\n"))
      << later.out;
  std::vector<std::string> waitingIds = logIdsIn(later.out);
  ASSERT_EQ(waitingIds.size(), 2u);

  ProcessResult listed = ondrix({"scheduled", "show", "example.com"});
  EXPECT_EQ(listed.out, "SENDS AT               FROM                RECIPIENT            LOG ID\n" +
                            when + " UTC   hello@example.com   guest@example.net    " +
                            waitingIds[0] + "\n" + when + " UTC   hello@example.com   " +
                            "friend@example.net   " + waitingIds[1] + "\n")
      << listed.err;

  ProcessResult cancelled = ondrix({"scheduled", "cancel", waitingIds[0]});
  EXPECT_EQ(cancelled.out, "OK: cancelled the email to guest@example.net; it won't go out\n")
      << cancelled.err;
  ProcessResult again = ondrix({"scheduled", "cancel", waitingIds[0]});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: The email to guest@example.net is cancelled already.\n");
  entry = api("GET", "/domains/example.com/logs/" + waitingIds[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(json::parse(entry->body)["events"].back()["status"], "cancelled");

  ProcessResult left = ondrix({"scheduled", "show", "-o", "json"});
  json items = json::parse(left.out);
  ASSERT_EQ(items.size(), 1u) << left.out;
  EXPECT_EQ(items[0]["log_id"], waitingIds[1]);
  EXPECT_EQ(ondrix({"scheduled", "show", "example.net"}).out,
            "OK: no emails are waiting for their send time\n");

  ProcessResult refused =
      ondrix({"send", "--from", "hello@example.com", "--to", "a@example.net", "--text", "Hi",
              "--subject", "Hi", "--send-at", typedTimeFromNow(std::chrono::minutes(73 * 60))});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: Some values in the request aren't valid.\n"
            "  send_at: This is more than 72 hours ahead. Give a time within the next 72 hours.\n");
  // A dry run refuses such times as the send does, in the same words.
  for (std::chrono::minutes ahead : {std::chrono::minutes(73 * 60), std::chrono::minutes(-60)}) {
    ProcessResult dryRun =
        ondrix({"send", "--from", "hello@example.com", "--to", "a@example.net", "--text", "Hi",
                "--subject", "Hi", "--send-at", typedTimeFromNow(ahead), "--dry-run"});
    ProcessResult real =
        ondrix({"send", "--from", "hello@example.com", "--to", "a@example.net", "--text", "Hi",
                "--subject", "Hi", "--send-at", typedTimeFromNow(ahead)});
    EXPECT_EQ(dryRun.status, 1);
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(dryRun.err, real.err);
  }
}

TEST_F(CommandLineAgainstSandbox, TheSameKeySentTwiceQueuesOnce) {
  startSandbox();
  const std::string body =
      R"({"from":{"email":"hello@example.com"},"to":[{"email":"guest@example.net"}],)"
      R"("subject":"Once","text_body":"Only once."})";
  auto first = api("POST", "/domains/example.com/outbound", body, {{"Idempotency-Key", "retry-1"}});
  auto second =
      api("POST", "/domains/example.com/outbound", body, {{"Idempotency-Key", "retry-1"}});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 202) << first->body;
  EXPECT_EQ(second->status, 202);
  EXPECT_EQ(second->body, first->body);
  auto logs = api("GET", "/domains/example.com/logs");
  ASSERT_TRUE(logs);
  EXPECT_EQ(json::parse(logs->body)["data"].size(), 1u);

  auto changed =
      api("POST", "/domains/example.com/outbound",
          R"({"from":{"email":"hello@example.com"},"to":[{"email":"guest@example.net"}],)"
          R"("subject":"Twice?","text_body":"Only once."})",
          {{"Idempotency-Key", "retry-1"}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 409);

  // The command line makes a new key for every run: the same command twice sends twice.
  saveKey();
  std::vector<std::string> args{
      "send", "--from", "hello@example.com", "--to", "guest@example.net", "--subject",
      "Once", "--text", "Only once."};
  ProcessResult a = ondrix(args), b = ondrix(args);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(logIdsIn(a.out), logIdsIn(b.out));
  logs = api("GET", "/domains/example.com/logs");
  ASSERT_TRUE(logs);
  EXPECT_EQ(json::parse(logs->body)["data"].size(), 3u);
}

}  // namespace
}  // namespace odx::testlib
