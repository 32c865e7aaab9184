/*
 * Checks the send command from the reading of its flags to the request it posts and the answer it
 * prints. The send-time tests call parseSendAt directly in Berlin's zone; most others go through
 * the Send fixture, which runs the whole command against a scripted server with the wall clock
 * fixed. A typical test writes its input files, registers a reply, runs send, then compares the
 * output and the recorded requests. Failures found locally and dry runs must leave the server
 * without a request. The last test calls runSend itself, because it needs a clock of its own to
 * watch the wait before a retry.
 */
#include "commands/send/send_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "commands/send/send.h"
#include "support/base64.h"
#include "support/quote.h"
#include "testlib/manual_clock.h"
#include "testlib/pseudo_terminal.h"

namespace odx::testing {
namespace {

using nlohmann::json;

// The path for senders at example.com: send takes the domain from the --from address.
constexpr char kOutbound[] = "/domains/example.com/outbound";
constexpr char kQueued[] =
    R"({"logs":[{"recipient":"guest@example.net","log_id":"log_1"}],"status":"queued"})";

// Reads the local forms of a send time in a zone that changes its clocks.
class InBerlin : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so its old value is kept here and put back in TearDown;
  // otherwise later tests would run in Berlin's time.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
        << "the time-zone database is missing; scripts/install-deps installs tzdata";
    const char* tz = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may no longer hold after setenv. None
    // means that TZ wasn't set, which differs from set but empty.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the new TZ; the same call follows the restoring in TearDown.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(InBerlin, SendAtReadsLocalFormsWithTheOffsetInForceThen) {
  // Each pair is the text given and the time expected. The offset is the one in force on that
  // date, not today's: +01:00 in November, +02:00 in July. A zero offset comes out as Z however it
  // was written. 2028 is a leap year, so its 29 February is good, while the refusals below include
  // that of 2027.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2026-11-04 09:00", "2026-11-04T09:00:00+01:00"},
      {"2026-07-04T09:00", "2026-07-04T09:00:00+02:00"},
      {"2026-11-04 9:05", "2026-11-04T09:05:00+01:00"},
      {"2026-11-04 09:00:30", "2026-11-04T09:00:30+01:00"},
      {"2026-11-04T23:59:59", "2026-11-04T23:59:59+01:00"},
      {"2028-02-29 00:00", "2028-02-29T00:00:00+01:00"},
      // The clocks skip 02:00-03:00 on this day: the time moves on by the hour skipped.
      {"2026-03-29 02:30", "2026-03-29T03:30:00+02:00"},
      {"2026-03-29 01:59", "2026-03-29T01:59:00+01:00"},
      {"2026-03-29 03:00", "2026-03-29T03:00:00+02:00"},
      // They pass 02:00-03:00 twice on this day: the earlier of the two.
      {"2026-10-25 02:30", "2026-10-25T02:30:00+02:00"},
      {"2026-10-25 03:00", "2026-10-25T03:00:00+01:00"},
      // RFC 3339 keeps its own offset, whatever the zone; fractions are dropped.
      {"2026-11-04T09:00:00.250Z", "2026-11-04T09:00:00Z"},
      {"2026-11-04T09:00:00+00:00", "2026-11-04T09:00:00Z"},
      {"2026-11-04T09:00:00-00:00", "2026-11-04T09:00:00Z"},
      {"2026-11-04T09:00:00.9-05:30", "2026-11-04T09:00:00-05:30"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto sendAt = commands::parseSendAt(*platform::computerZone(), text);
    ASSERT_TRUE(sendAt) << sendAt.error().text();
    EXPECT_EQ(*sendAt, want);
  }
}

TEST_F(InBerlin, SendAtRefusesOtherFormsAndTimesThatDontExist) {
  // Most of these differ from an accepted form in one place: a missing or extra digit, a second
  // space, a trailing space, a small t or z, or an offset after a time without seconds. Others
  // have the right shape but name no real time, such as 30 February, 24:00 or second 60; they must
  // be refused, not carried over into the next day or minute.
  for (std::string_view text :
       {"tomorrow 9am", "", "2026-11-04", "2026-11-04 09", "2026-11-04 009:00", "2026-11-04 09:0",
        "2026-02-30 09:00", "2027-02-29 09:00", "2026-11-04 24:00", "2026-11-04 09:60",
        "2026-11-04 09:00:60", "2026-13-04 09:00", "26-11-04 09:00", "2026-11-04  09:00",
        "2026-11-04 09:00 ", "2026-11-04t09:00", "2026-11-04T09:00:00z", "2026-11-04 +9:00",
        "2026-11-04T09:00+01:00"}) {
    SCOPED_TRACE(text);
    auto sendAt = commands::parseSendAt(*platform::computerZone(), text);
    ASSERT_FALSE(sendAt) << *sendAt;
    EXPECT_EQ(sendAt.error().text(),
              "Write the send time as \"2026-11-04 09:00\" in your time "
              "zone, or as RFC 3339, not " +
                  quote(text) + ".");
  }
}

// The command's fixture. It adds input files, a fixed present and a way to choose whether standard
// input is a terminal.
class Send : public APICommandTest {
 protected:
  // A file in the test's own folder with the content, and its path.
  std::string file(const std::string& name, const std::string& content) {
    std::filesystem::path path = configDir() / name;
    // The name may contain folders, such as in/folder/menu.pdf, so they are made first.
    std::filesystem::create_directories(path.parent_path());
    // Binary keeps \r\n and zero bytes as given. The stream is a temporary, closed at the end of
    // the statement, so the content is in the file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  void SetUp() override {
    APICommandTest::SetUp();
    // 2026-11-03 12:00 UTC, the day before the tests' send times.
    wallClock = [] { return std::time_t{1793707200}; };
  }

  // Runs send with the flags and the input on standard input (a terminal when terminalFd is
  // one).
  CommandResult send(std::vector<std::string> flags, const std::string& input = "",
                     int terminalFd = -1) {
    // The flags are this method's own copy, so callers can use their list again, as the dry-run
    // tests do.
    flags.insert(flags.begin(), "send");
    Streams streams(input);
    commands::World sending = world(streams);
    // Minus one means that standard input is no terminal, the usual case for these tests. Setting
    // it needs the World in hand, which is why the command is run through Run here.
    sending.io.terminalFd = terminalFd;
    int status = commands::Run(flags, sending);
    return {status, streams.out.str(), streams.err.str()};
  }
};

TEST_F(Send, BuildsTheBodyFromTheFlags) {
  std::string textFile = file("body.txt", "Line one\r\nLine two\n");
  std::string htmlFile = file("body.html", "<p>Hi &amp; bye</p>");
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string path;
    json body;
  };
  // The bodies are compared whole, so a part that wasn't asked for has to be absent, not empty:
  // without --to there is no "to" key at all. Values are split at their first equals sign, so
  // a=b=c gives a the value b=c, and note= gives an empty string. The local send time ends in Z
  // because the fixture's zone is at UTC unless a test replaces it.
  const Case cases[] = {
      {"every address kind, display names decoded",
       {"--from", "\"Ana Lima\" <ana@example.com>", "--to", "guest@example.net", "--to",
        "=?UTF-8?Q?Jos=C3=A9?= <jose@example.org>", "--cc", "Team <team@example.net>", "--bcc",
        "audit@example.net", "--reply-to", "desk@example.com", "--subject", "Table", "--text",
        "See you.", "--send-at", "2026-11-04 09:00"},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}, {"name", "Ana Lima"}}},
        {"to",
         {{{"email", "guest@example.net"}}, {{"email", "jose@example.org"}, {"name", "José"}}}},
        {"cc", {{{"email", "team@example.net"}, {"name", "Team"}}}},
        {"bcc", {{{"email", "audit@example.net"}}}},
        {"reply_to", {{"email", "desk@example.com"}}},
        {"subject", "Table"},
        {"text_body", "See you."},
        {"send_at", "2026-11-04T09:00:00Z"}}},
      {"the queue is the address's domain, not the name's, and no recipient is needed",
       {"--from", "\"ops@example.org\" <hello@[192.0.2.1]>"},
       "/domains/%5B192.0.2.1%5D/outbound",
       {{"from", {{"email", "hello@[192.0.2.1]"}, {"name", "ops@example.org"}}}}},
      {"bodies read from files as they are",
       {"--from", "ana@example.com", "--text-file", textFile, "--html-file", htmlFile},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}}},
        {"text_body", "Line one\r\nLine two\n"},
        {"html_body", "<p>Hi &amp; bye</p>"}}},
      {"a template with values; the last of a key wins",
       {"--from", "ana@example.com", "--template", "receipt", "--data", "order=1182", "--data",
        "note=", "--data", "a=b=c", "--data", "order=1183"},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}}},
        {"template",
         {{"name", "receipt"}, {"data", {{"order", "1183"}, {"note", ""}, {"a", "b=c"}}}}}}},
      {"a template without values",
       {"--from", "ana@example.com", "--template", "welcome", "--text", "Hi"},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}}},
        {"text_body", "Hi"},
        {"template", {{"name", "welcome"}, {"data", json::object()}}}}},
      {"values without a template are neither checked nor sent",
       {"--from", "ana@example.com", "--data", "order=1182", "--data", "broken"},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}}}}},
      {"metadata",
       {"--from", "ana@example.com", "--meta", "order=1182", "--meta", "note=a=b"},
       kOutbound,
       {{"from", {{"email", "ana@example.com"}}},
        {"metadata", {{"order", "1182"}, {"note", "a=b"}}}}},
  };
  // Six of the seven cases post to this queue, hence the repeat. The bracketed address literal has
  // a path of its own, with its brackets escaped as %5B and %5D.
  server.on("POST", kOutbound).reply(202, kQueued).repeat();
  server.on("POST", "/domains/%5B192.0.2.1%5D/outbound").reply(202, kQueued);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request of the case before, so that index 0 is this case's.
    server.clearRequests();

    CommandResult r = send(c.flags);

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, c.path);
    EXPECT_EQ(server.requests()[0].json(), c.body);
  }
}

TEST_F(Send, AttachesFilesByTheirOwnNameInBase64) {
  // Sizes around a group of three bytes, and one past the piece the reader encodes at a time.
  std::string large(3 * 65536 + 4, '\0');
  // Seven is odd, so the values run through all 256 bytes before they repeat. A byte lost or
  // doubled where two pieces meet would shift everything after it and show in the comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 256);
  std::string largeBase64;
  // Encoded in one call, as the measure for what the command puts together piece by piece. The
  // small files have their base64 written out instead, so they don't depend on this function.
  appendBase64(largeBase64, large);
  struct Attached {
    std::string path;
    std::string base64;
  };
  // The first member is the file name expected in the request: the last part of the path, without
  // its folders. The content of menu.pdf is given with its length, because it holds a zero byte
  // that would otherwise end the string. A vector keeps the order, which the attachments must
  // follow.
  const std::vector<std::pair<std::string, Attached>> files = {
      {"empty", {file("empty", ""), ""}},
      {"a", {file("in/a", "a"), "YQ=="}},
      {"ab", {file("in/ab", "ab"), "YWI="}},
      {"menu.pdf", {file("in/folder/menu.pdf", std::string("abc\xff\x00\x01", 6)), "YWJj/wAB"}},
      {"large.bin", {file("large.bin", large), largeBase64}},
  };
  std::vector<std::string> flags{"--from", "ana@example.com"};
  for (const auto& [name, attached] : files) flags.insert(flags.end(), {"--attach", attached.path});
  server.on("POST", kOutbound).reply(202, kQueued);

  CommandResult r = send(flags);

  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server.requests().size(), 1u);
  json attachments = server.requests()[0].json()["attachments"];
  ASSERT_EQ(attachments.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    // Just the filename and the content; an added field, such as the local path, would fail here.
    EXPECT_EQ(attachments[i].size(), 2u);
    EXPECT_EQ(attachments[i]["filename"], files[i].first);
    // Compared without printing: the large one would fill the screen.
    EXPECT_TRUE(attachments[i]["content_base64"] == files[i].second.base64);
  }
}

TEST_F(Send, FailsBeforeAnyRequestInTheOrderOfItsSteps) {
  std::string readable = file("ok.txt", "x");
  std::string missing = (configDir() / "missing.txt").string();
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string err;
  };
  // Several cases hold two mistakes, and the error shows which step comes first. With --from ana
  // and a missing --text-file, the file is reported, so bodies are read before addresses are
  // checked. With --from ana and a missing --attach, the address is reported, so attachments are
  // read later. Moving a step in the command changes which error a user sees, and fails here.
  const Case cases[] = {
      {"from is required", {"--to", "guest@example.net"}, "required flag(s) \"from\" not set"},
      {"text and text-file exclude each other, before any file is read",
       {"--from", "ana@example.com", "--text", "x", "--text-file", missing},
       "if any flags in the group [text text-file] are set none of the others can be; "
       "[text text-file] were all set"},
      {"a body file before a bad address",
       {"--from", "ana", "--text-file", missing},
       "Couldn't read " + missing + ": no such file or directory"},
      {"an HTML file that is a folder",
       {"--from", "ana@example.com", "--html-file", configDir().string()},
       "Couldn't read " + configDir().string() + ": it is a folder, not a file."},
      {"a template value",
       {"--from", "ana@example.com", "--template", "receipt", "--data", "=1182"},
       "Write --data as key=value, such as order=1182, not \"=1182\"."},
      {"a bad address before an unreadable attachment",
       {"--from", "ana", "--attach", missing},
       "\"ana\" isn't an email address: missing @ in the address"},
      {"two addresses in one value",
       {"--from", "ana@example.com", "--to", "a@example.net, b@example.net"},
       "\"a@example.net, b@example.net\" isn't an email address: a second address follows"},
      {"the recipients before the reply-to address",
       {"--from", "ana@example.com", "--reply-to", "nobody", "--bcc", "x y"},
       "\"x y\" isn't an email address: no address after the name"},
      {"a send time",
       {"--from", "ana@example.com", "--send-at", "tomorrow 9am"},
       "Write the send time as \"2026-11-04 09:00\" in your time zone, or as RFC 3339, not "
       "\"tomorrow 9am\"."},
      {"an attachment",
       {"--from", "ana@example.com", "--attach", readable, "--attach", missing},
       "Couldn't read " + missing + ": no such file or directory"},
      {"metadata after the attachments",
       {"--from", "ana@example.com", "--meta", "order", "--attach", readable},
       "Write --meta as key=value, such as order=1182, not \"order\"."},
  };
  // A dry run checks the same, in the same order.
  for (const bool dryRun : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (dryRun ? " (dry run)" : ""));

      // The dry-run flag goes on a copy, so the case stays as it was.
      CommandResult r = send(dryRun ? withArgs(c.flags, {"--dry-run"}) : c.flags);

      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    }
  }
  // Checked once at the end: the requests are never cleared in this test, so one from any case
  // would still be here.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

// A dry run fails as the send would on a send time the service refuses: one that has passed,
// or more than 72 hours ahead, with the service's own words. The real send leaves it to the
// service.
TEST_F(Send, DryRunRefusesASendTimeTheServiceWould) {
  environment.unset("ODX_API_KEY");
  struct Case {
    std::string sendAt;
    std::string refusal;  // none when the time is good
  };
  const std::string passed = "This time has passed. Give one within the next 72 hours.";
  const std::string tooFar =
      "This is more than 72 hours ahead. Give a time within the next 72 hours.";
  // The present is 2026-11-03 12:00:00 UTC, and both ends of the range are good. 12:59:59+01:00 is
  // 11:59:59 UTC, one second too early. 72 hours ahead is 2026-11-06 12:00:00, and one second
  // later is too far.
  const Case cases[] = {
      {"2026-11-03T12:00:00Z", ""},
      {"2026-11-03 11:59", passed},
      {"2026-11-03T13:00:00+01:00", ""},  // the same instant as now
      {"2026-11-03T12:59:59+01:00", passed},
      {"2026-11-06T12:00:00Z", ""},  // 72 hours ahead, to the second
      {"2026-11-06 12:00:01", tooFar},
      {"2026-11-10 09:00", tooFar},
  };
  for (const Case& c : cases) {
    // A refusal is the same plain text on standard error in both formats, with nothing on standard
    // output.
    for (const char* output : {"text", "json"}) {
      SCOPED_TRACE(c.sendAt + " " + output);

      CommandResult r = send({"--dry-run", "--from", "ana@example.com", "--to", "guest@example.net",
                              "--send-at", c.sendAt, "-o", output});

      if (c.refusal.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: Some values in the request aren't valid.\n  send_at: " +
                             c.refusal + "\n");
      }
    }
  }
}

// "-" names standard input for a body file: piped in or redirected from a file, never typed at
// a terminal, and for one of the two bodies only.
TEST_F(Send, ReadsABodyFromStandardInput) {
  const std::string body = "Line one\r\nLine two \xe2\x80\x94 done\n";
  for (const char* flag : {"--text-file", "--html-file"}) {
    SCOPED_TRACE(flag);
    server.on("POST", kOutbound).reply(202, kQueued);

    CommandResult r =
        send({"--from", "ana@example.com", "--to", "guest@example.net", flag, "-"}, body);

    EXPECT_EQ(r.status, 0) << r.err;
    // The requests pile up over the two rounds, so the latest is the one just made.
    const json sent = server.requests().back().json();
    // The body must arrive byte for byte, with its \r\n, its dash in UTF-8 and its last line
    // break.
    EXPECT_EQ(sent[std::string(flag) == "--text-file" ? "text_body" : "html_body"], body);
  }

  // Gives the cases below the descriptor of a real terminal. It has to outlive them, since they
  // hold only the number.
  testlib::PseudoTerminal pty;
  const std::string other = file("body.html", "<p>Hi</p>");
  struct Case {
    std::vector<std::string> flags;
    int terminalFd;
    std::string err;
  };
  // The mistake is found from the flags and the kind of input, so a body waiting on standard input
  // makes no difference. The second case shows that a dry run refuses a terminal too; in the third
  // the input is no terminal, but it can't serve two bodies.
  const Case cases[] = {
      {{"--text-file", "-"},
       pty.terminal(),
       "Error: --text-file - reads the body from standard input, which is a terminal here. Pipe "
       "the body in, or name a file.\n"},
      {{"--html-file", "-", "--dry-run"},
       pty.terminal(),
       "Error: --html-file - reads the body from standard input, which is a terminal here. Pipe "
       "the body in, or name a file.\n"},
      {{"--text-file", "-", "--html-file", "-"},
       -1,
       "Error: --text-file and --html-file can't both read standard input (-). Give one of them a "
       "file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    CommandResult r = send(withArgs({"--from", "ana@example.com"}, c.flags), body, c.terminalFd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // One from standard input, the other from a file; a dry run shows what it read.
  CommandResult dryRun = send({"--dry-run", "--from", "ana@example.com", "--text-file", "-",
                               "--html-file", other, "-o", "json"},
                              "Plain.");
  EXPECT_EQ(dryRun.status, 0) << dryRun.err;
  EXPECT_EQ(json::parse(dryRun.out)["body"]["text_body"], "Plain.");
  EXPECT_EQ(json::parse(dryRun.out)["body"]["html_body"], "<p>Hi</p>");
}

// A file that never ends, read up to the ceiling, is refused by the end-to-end tests, under a
// memory limit.
TEST_F(Send, RefusesAFileLargerThanItReadsBeforeReadingIt) {
  // Larger than the ceiling by the size the system gives, so refused without being read.
  const std::string sparse = file("sparse.bin", "");
  // Sets the length without writing the content, so the test needn't produce a file that large.
  // One byte over the ceiling is the smallest size that must be refused.
  std::filesystem::resize_file(sparse, commands::maxSendFileBytes + 1);
  for (const char* flag : {"--text-file", "--html-file", "--attach"}) {
    SCOPED_TRACE(flag);
    CommandResult r =
        send({"--from", "ana@example.com", "--to", "guest@example.net", flag, sparse});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Couldn't read " + sparse +
                         ": it is larger than 100 MiB, more than an email can carry\n");
  }
  // All three flags have the same ceiling, and none of them gets as far as a request.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Send, ReadsANamedPipeAsItsContentArrives) {
  // As the shell's <(make-body) hands it over: a pipe, whose size nobody knows beforehand.
  const std::filesystem::path pipe = configDir() / "body";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // More than a pipe holds by default on Linux, 64 KiB, so the content can't be there all at once.
  // The command has to go on reading until the writer closes its end.
  const std::string body = "Line one\n" + std::string(200000, 'x') + "\nThe end.\n";
  // On a thread of its own, because opening a named pipe for writing waits until someone opens it
  // for reading. On the test's thread it would wait for a send that hasn't started.
  std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << body; });
  server.on("POST", kOutbound).reply(202, kQueued);

  CommandResult r = send(
      {"--from", "ana@example.com", "--to", "guest@example.net", "--text-file", pipe.string()});
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  writer.join();

  EXPECT_EQ(r.err, "");
  ASSERT_EQ(server.requests().size(), 1u);
  // Compared without printing, as a failure would otherwise show 200000 characters.
  EXPECT_TRUE(server.requests()[0].json()["text_body"] == body);
}

// A dry run needs no key and makes no request: it prints the request send would make, each
// attachment as its name and size, and a timed send's time in the local zone and in UTC.
TEST_F(Send, DryRunPrintsTheRequestInsteadOfSendingIt) {
  // With no key to be found, a run that needed one would fail.
  environment.unset("ODX_API_KEY");
  // One hour ahead of UTC, so the local time and the UTC time printed below differ and can't be
  // mixed up unnoticed.
  zone = std::make_shared<testlib::FixedZone>(std::chrono::hours(1), "CET");
  // The size shown is that of the file, 70000 bytes, not the 93336 characters its base64 would
  // take.
  const std::string menu = file("in/menu.pdf", std::string(70000, 'm'));
  const std::vector<std::string> flags = {"--dry-run",
                                          "--from",
                                          "Ana Lima <ana@example.com>",
                                          "--to",
                                          "guest@example.net",
                                          "--subject",
                                          "Fish & <chips>",
                                          "--attach",
                                          menu,
                                          "--send-at",
                                          "2026-11-04 09:00"};

  CommandResult text = send(flags);

  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The key is new on each run, so only its form can be checked. The pattern has to match the
  // whole text, hence the tail that takes in the rest. The brace stands in brackets because it
  // would otherwise be read as a repeat count.
  EXPECT_THAT(text.out,
              ::testing::MatchesRegex("POST /domains/example.com/outbound\n"
                                      "Idempotency-Key: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                      "[89ab][0-9a-f]{3}-[0-9a-f]{12}\n"
                                      "[{].*"));
  // The text from the first brace on, exactly. Keys come in alphabetical order, and &, < and > are
  // written as escapes, which parse back to the same subject.
  EXPECT_THAT(text.out, ::testing::EndsWith("\n{\n"
                                            "  \"attachments\": [\n"
                                            "    {\n"
                                            "      \"filename\": \"menu.pdf\",\n"
                                            "      \"size\": 70000\n"
                                            "    }\n"
                                            "  ],\n"
                                            "  \"from\": {\n"
                                            "    \"email\": \"ana@example.com\",\n"
                                            "    \"name\": \"Ana Lima\"\n"
                                            "  },\n"
                                            "  \"send_at\": \"2026-11-04T09:00:00+01:00\",\n"
                                            "  \"subject\": \"Fish \\u0026 \\u003cchips\\u003e\",\n"
                                            "  \"to\": [\n"
                                            "    {\n"
                                            "      \"email\": \"guest@example.net\"\n"
                                            "    }\n"
                                            "  ]\n"
                                            "}\n"
                                            "\n"
                                            "Send at (local) 2026-11-04 09:00 CET\n"
                                            "Send at (UTC)   2026-11-04 08:00 UTC\n"));

  CommandResult asJSON = send(withArgs(flags, {"-o", "json"}));

  EXPECT_EQ(asJSON.status, 0) << asJSON.err;
  json printed = json::parse(asJSON.out);
  EXPECT_EQ(printed["method"], "POST");
  EXPECT_EQ(printed["path"], kOutbound);
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(printed["idempotency_key"].get<std::string>().size(), 36u);
  EXPECT_EQ(printed["body"]["attachments"],
            json::parse(R"([{"filename":"menu.pdf","size":70000}])"));
  EXPECT_EQ(printed["body"]["send_at"], "2026-11-04T09:00:00+01:00");
  EXPECT_EQ(printed["send_at_local"], "2026-11-04 09:00 CET");
  EXPECT_EQ(printed["send_at_utc"], "2026-11-04 08:00 UTC");

  // Without --send-at there is no time to show.
  CommandResult now = send({"--dry-run", "--from", "ana@example.com", "-o", "json"});
  EXPECT_EQ(now.status, 0) << now.err;
  EXPECT_FALSE(json::parse(now.out).contains("send_at_local"));
  // Covers all three runs above, the text form and both JSON ones.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

// A body file may hold what a terminal would obey or not show: the dry run shows it as JSON
// escapes, so that what is printed is still the body that would be sent.
TEST_F(Send, ADryRunShowsHiddenCharactersAsEscapesOfTheSameJSON) {
  const std::string body = "Pay \u202egnp.exe\U000E0041\x7f\x1b[2J\u009b\u2028 <ok>";
  CommandResult r =
      send({"--dry-run", "--from", "ana@example.com", "--text-file", file("body.txt", body)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr(
                         "  \"text_body\": \"Pay \\u202egnp.exe\\udb40\\udc41\\u007f\\u001b[2J"
                         "\\u009b\\u2028 \\u003cok\\u003e\"\n"));
  // Skips the request line and the key's header, to the brace that opens the JSON. Without a send
  // time nothing follows the JSON, so the rest parses as it is. The variable doesn't get in the
  // way of json::parse, since a name before :: is looked up among types and namespaces only.
  const size_t json = r.out.find("\n{") + 1;
  EXPECT_EQ(json::parse(r.out.substr(json))["text_body"], body);
}

TEST_F(Send, PrintsTheOKLineAndTheLogIdsInLocalTime) {
  zone = std::make_shared<testlib::FixedZone>(std::chrono::hours(1), "CET");
  struct Case {
    std::string answer;
    std::string out;
  };
  // What is printed comes from the answer, not from the flags: each run names one recipient, yet
  // the first answer lists two. A time that can't be read, such as "soon", prints as "-", and an
  // answer without a time leaves that part out. The first column is as wide as its widest cell
  // plus three spaces, so with no logs the heading alone sets it.
  const Case cases[] = {
      {R"({"status":"scheduled","send_at":"2026-11-04T08:00:00Z","logs":[
           {"recipient":"guest@example.net","log_id":"log_1"},
           {"recipient":"team@example.org","log_id":"log_22"}]})",
       "OK: scheduled for 2 recipients at 2026-11-04 09:00 CET\n"
       "RECIPIENT           LOG ID\n"
       "guest@example.net   log_1\n"
       "team@example.org    log_22\n"},
      {R"({"status":"scheduled","send_at":"soon","logs":[]})",
       "OK: scheduled for 0 recipients at -\n"
       "RECIPIENT   LOG ID\n"},
      {kQueued,
       "OK: queued for 1 recipients\n"
       "RECIPIENT           LOG ID\n"
       "guest@example.net   log_1\n"},
  };
  for (const Case& c : cases) {
    server.on("POST", kOutbound).reply(202, c.answer);
    CommandResult r = send({"--from", "ana@example.com", "--to", "guest@example.net"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Send, InJSONPrintsTheAnswerAlone) {
  server.on("POST", kOutbound).reply(202, R"({"status":"queued","logs":[]})");

  CommandResult r = send({"--from", "ana@example.com", "-o", "json"});

  EXPECT_EQ(r.err, "");
  // The keys stay in the order of the answer, status before logs, where sorting would swap them.
  // There is no OK line, so the output can be parsed whole.
  EXPECT_EQ(r.out, "{\n  \"status\": \"queued\",\n  \"logs\": []\n}\n");
}

TEST_F(Send, ReportsTheServicesRefusalWithItsFieldErrors) {
  server.on("POST", kOutbound)
      .reply(422, R"({"status":422,"detail":"Some values in the request aren't valid.",
                      "errors":[{"field":"send_at","detail":"More than 72 hours ahead."}]})");

  // Years beyond the 72 hours, yet the request goes out: outside a dry run the limit is left to
  // the service.
  CommandResult r = send({"--from", "ana@example.com", "--send-at", "2030-01-01 09:00"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The detail makes the error line, and each field's error follows on a line of its own, indented
  // by two spaces.
  EXPECT_EQ(r.err,
            "Error: Some values in the request aren't valid.\n"
            "  send_at: More than 72 hours ahead.\n");
}

// 36 characters: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, version 4, variant 10.
bool isIdempotencyKey(std::string_view key) {
  // Comes first, so that positions 14 and 19 below are sure to exist.
  if (key.size() != 36) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    // The groups of 8, 4, 4, 4 and 12 put the hyphens at 8, 8+1+4 = 13, 18 and 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (key[i] >= '0' && key[i] <= '9') || (key[i] >= 'a' && key[i] <= 'f');
    // Each position has one allowed kind, so a digit where a hyphen belongs fails as much as a
    // hyphen among the digits. Capital letters fail too.
    if (hyphen ? key[i] != '-' : !hex) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth: its top
  // two bits must be 10, which leaves 1000 to 1011, the digits 8, 9, a and b.
  return key[14] == '4' && std::string_view("89ab").find(key[19]) != std::string_view::npos;
}

// Run directly in a world whose clock leaps to the end of each wait, so the retry after
// Retry-After goes out at once.
TEST_F(Send, SendsOneKeyPerRunAndTheSameOnTheRetry) {
  // Given out in this order: the first run takes the 429 and, on its retry, the first 202; the
  // second run takes the other.
  server.on("POST", kOutbound)
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "3")
      .reply(202, kQueued)
      .reply(202, kQueued);
  auto clock = std::make_shared<testlib::ManualClock>(testlib::ManualClock::Mode::jumping);
  Streams streams;
  commands::World sending = world(streams);
  sending.clock = clock;
  commands::SendOptions options;
  options.from = "ana@example.com";

  // The same options serve both runs, so a difference between their keys can't come from the
  // options.
  ASSERT_TRUE(commands::runSend(sending, options));
  ASSERT_TRUE(commands::runSend(sending, options));

  // One wait in both runs together, of the three seconds that Retry-After asked for.
  EXPECT_EQ(clock->waits(), std::vector<httpapi::Clock::Duration>{std::chrono::seconds(3)});
  const std::string queued =
      "OK: queued for 1 recipients\n"
      "RECIPIENT           LOG ID\n"
      "guest@example.net   log_1\n";
  // One report for each run; the refused first attempt leaves no trace in the output.
  EXPECT_EQ(streams.out.str(), queued + queued);

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) {
    EXPECT_TRUE(isIdempotencyKey(request.header("Idempotency-Key")))
        << request.header("Idempotency-Key");
  }
  // The first two requests are one send and its retry. The shared key lets the service tell that
  // it is the same email, not a second one.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  // The second run is a new send, even with equal content, so it must not look like a repeat of
  // the first.
  EXPECT_NE(sent[1].header("Idempotency-Key"), sent[2].header("Idempotency-Key"));
}

}  // namespace
}  // namespace odx::testing
