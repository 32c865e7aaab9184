/*
 * Checks the report that the dns command prints for one DNS check, and how the command behaves
 * when --wait makes it check repeatedly. The plain tests register a reply, run the command once
 * and compare the whole output. The waiting tests use a fixture that swaps in a clock which leaps
 * ahead, scripts a series of replies and notes when the checks came, so minutes of waiting can be
 * compared to the second. The report goes to standard output, while progress lines and errors go
 * to standard error.
 */
#include "commands/domains/dns.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"
#include "testlib/manual_clock.h"
#include "testlib/pseudo_terminal.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

TEST_F(Domains, DNSReportsBothGroupsTheirNotesAndWhatToDoNext) {
  // The records are mixed on purpose, to show how rows and notes come about. The mx record expects
  // two values and so gives two rows. The last record expects none and gives no row, yet its
  // problem still gives a note. The unknown problem something_new gives no note, and neither does
  // a missing record whose found list is empty or absent. A failed dmarc record is shown as
  // recommended, not missing.
  server.on("POST", "/domains/Example.COM/dns-check").reply(200, R"({"dns_check":{
      "receiving_ready":false,"dns_host":"Cloudflare","dns_host_guide":"https://dns.example.net/guide",
      "records":[
        {"record":"mx","type":"MX","host":"Example.COM",
         "expected":["10 mx1.mail.example.net","20 mx2.mail.example.net"],
         "found":["10 mail.old.example","20 backup.old.example"],"ok":false},
        {"record":"spf","type":"TXT","host":"Example.COM",
         "expected":["v=spf1 include:spf.mail.example.net ~all"],
         "found":["v=spf1 include:spf.mail.example.net ~all","v=spf1 -all"],
         "ok":true,"problem":"spf_several_records"},
        {"record":"dkim_1","type":"CNAME","host":"od1._domainkey.Example.COM",
         "expected":["od1.dkim.mail.example.net"],"found":["od1.dkim.mail.example.net"],"ok":true},
        {"record":"dmarc","type":"TXT","host":"_dmarc.Example.COM",
         "expected":["v=DMARC1; p=none"],"found":["v=DMARC1; p=reject"],"ok":false},
        {"record":"verify","type":"TXT","host":"Example.COM",
         "expected":["mail-verify=abc"],"found":[],"ok":false,"problem":"something_new"},
        {"record":"dkim_2","type":"CNAME","host":"od2._domainkey.Example.COM",
         "expected":["od2.dkim.mail.example.net"],"ok":false},
        {"record":"mx_extra","type":"MX","host":"Example.COM","expected":[],"ok":true,
         "problem":"mx_priority_mismatch"}]}})");

  CommandResult r = runCommand({"dns", "Example.COM"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Rows keep the order of the answer within their group, and the notes of a group follow its
  // table. The verify record counts as forwarding although it comes after the dkim_1 and dmarc
  // records in the answer.
  EXPECT_EQ(r.out,
            "Forwarding records\n"
            "RESULT    TYPE   HOST          VALUE\n"
            "missing   MX     Example.COM   10 mx1.mail.example.net\n"
            "missing   MX     Example.COM   20 mx2.mail.example.net\n"
            "found     TXT    Example.COM   v=spf1 include:spf.mail.example.net ~all\n"
            "missing   TXT    Example.COM   mail-verify=abc\n"
            "MX Example.COM has 10 mail.old.example and 20 backup.old.example now. Replace it "
            "with the value above.\n"
            "TXT Example.COM has more than one SPF record. Merge them into the one above.\n"
            "MX Example.COM has the MX records with other priorities. Use the priorities above.\n"
            "\n"
            "Sending records\n"
            "RESULT        TYPE    HOST                         VALUE\n"
            "found         CNAME   od1._domainkey.Example.COM   od1.dkim.mail.example.net\n"
            "recommended   TXT     _dmarc.Example.COM           v=DMARC1; p=none\n"
            "missing       CNAME   od2._domainkey.Example.COM   od2.dkim.mail.example.net\n"
            "TXT _dmarc.Example.COM has v=DMARC1; p=reject now. Replace it with the value above.\n"
            "\n"
            "Forwarding isn't active yet. Add the missing records at Cloudflare, then run "
            "`ondrix dns Example.COM` again.\n"
            "Guide for Cloudflare: https://dns.example.net/guide\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The domain is named in the path alone, so the check carries no body.
  EXPECT_EQ(server.requests()[0].body, "");
}

TEST_F(Domains, DNSStatusLinePicksTheFirstThatApplies) {
  // None of the answers below has a records list. The forwarding table still appears with its
  // header, while the sending group is left out entirely.
  const std::string emptyGroup =
      "Forwarding records\n"
      "RESULT   TYPE   HOST   VALUE\n"
      "\n";
  struct Case {
    json check;
    std::string ending;
  };
  // Readiness comes first: in the second case the lookup error is printed but "Forwarding is
  // active." is not, so a lookup error outranks readiness, and the advice to add records comes
  // only when neither applies. The last case has no receiving_ready at all. A guide line follows
  // whichever ending was chosen, and without dns_host it speaks of "your DNS provider".
  const Case cases[] = {
      {{{"receiving_ready", true}}, "Forwarding is active.\n"},
      {{{"receiving_ready", true}, {"lookup_error", "SERVFAIL from ns1.example.net"}},
       "The DNS lookup didn't finish: SERVFAIL from ns1.example.net\n"},
      {{{"receiving_ready", false}, {"dns_host_guide", "https://guide.example.net/dns"}},
       "Forwarding isn't active yet. Add the missing records at your DNS provider, then run "
       "`ondrix dns ex ample/com` again.\n"
       "Guide for your DNS provider: https://guide.example.net/dns\n"},
      {{{"lookup_error", "timeout"},
        {"dns_host", "Gandi"},
        {"dns_host_guide", "https://guide.example.net/gandi"}},
       "The DNS lookup didn't finish: timeout\n"
       "Guide for Gandi: https://guide.example.net/gandi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check.dump());
    // Registered anew on each turn, since the reply differs from case to case.
    server.on("POST", "/domains/ex%20ample%2Fcom/dns-check")
        .reply(200, json{{"dns_check", c.check}}.dump());

    CommandResult r = runCommand({"dns", "ex ample/com"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, emptyGroup + c.ending);
  }
}

TEST_F(Domains, DNSInJSONPrintsTheAnswerAsSent) {
  // The value 1.50 and the order of the keys show that the answer is only laid out again: reading
  // it into numbers would print 1.5, and sorting the keys would put receiving_ready before
  // records.
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, R"({"dns_check":{"records":[],"receiving_ready":true,"x":1.50}})");

  CommandResult r = runCommand({"dns", "example.com", "--output", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"dns_check\": {\n    \"records\": [],\n    \"receiving_ready\": true,\n"
            "    \"x\": 1.50\n  }\n}\n");
}

// dns --wait

// A check of example.com that finds the records named: of mx and spf (forwarding; it forwards
// once both are found) and dkim_1 (sending). DMARC is never found, and only recommended, so it
// is never waited for.
std::string checkFinding(const std::set<std::string>& found) {
  struct Record {
    const char* name;
    const char* type;
    const char* host;
    const char* value;
  };
  const Record records[] = {
      {"mx", "MX", "example.com", "10 mx.example.net"},
      {"spf", "TXT", "example.com", "v=spf1 include:spf.example.net ~all"},
      {"dkim_1", "CNAME", "od1._domainkey.example.com", "od1.dkim.example.net"},
      {"dmarc", "TXT", "_dmarc.example.com", "v=DMARC1"},
  };
  json list = json::array();
  for (const Record& r : records) {
    // The inner braces make expected a list of one value, the shape the command reads. The ok flag
    // depends only on whether the caller named the record: checkFinding({"spf"}) marks spf as ok
    // and the other three as not.
    list.push_back({{"record", r.name},
                    {"type", r.type},
                    {"host", r.host},
                    {"expected", {r.value}},
                    {"ok", found.contains(r.name)}});
  }
  return json{
      {"dns_check",
       {{"receiving_ready", found.contains("mx") && found.contains("spf")}, {"records", list}}}}
      .dump();
}

const std::set<std::string> none;
const std::set<std::string> forwarding = {"mx", "spf"};
// Leaves out dmarc, so even a check that finds all of these still reports that record as
// recommended.
const std::set<std::string> all = {"mx", "spf", "dkim_1"};

// The report of a check that finds every record.
const std::string reportOfAll =
    "Forwarding records\n"
    "RESULT   TYPE   HOST          VALUE\n"
    "found    MX     example.com   10 mx.example.net\n"
    "found    TXT    example.com   v=spf1 include:spf.example.net ~all\n"
    "\n"
    "Sending records\n"
    "RESULT        TYPE    HOST                         VALUE\n"
    "found         CNAME   od1._domainkey.example.com   od1.dkim.example.net\n"
    "recommended   TXT     _dmarc.example.com           v=DMARC1\n"
    "\n"
    "Forwarding is active.\n";

// The waiting tests expect the detail text in the progress line and in the error, without the
// status number.
const std::string unavailable =
    R"({"status":503,"detail":"The DNS checker is down for a moment."})";

// Fixture for the waiting tests. Replies are scripted with answerChecks before runWaiting, and
// checkTimes is read after it. The clock belongs to the fixture, so it is new for each test but
// runs on between several runs within one test.
class DNSWait : public Domains {
 protected:
  // Runs the command line in a world whose clock leaps to every time waited for; errTerminal
  // stands for standard error when it is a terminal.
  CommandResult runWaiting(const std::vector<std::string>& args, int errTerminal = -1) {
    // The streams must live until the run is over, because the world writes to them and the result
    // is read from them afterwards. The fixture's usual world is kept except for its clock and its
    // terminal descriptor, where -1 means no terminal.
    Streams streams;
    commands::World waiting = world(streams);
    waiting.clock = clock;
    waiting.io.errTerminalFd = errTerminal;
    int status = commands::Run(args, waiting);
    return {status, streams.out.str(), streams.err.str()};
  }

  // Answers the checks with these replies in turn, the last one for every check after it, and
  // notes when, by the clock, each check came.
  void answerChecks(std::vector<testlib::Reply> replies) {
    {
      // The inner scope frees the mutex before the handler is registered. Clearing the times lets
      // the count of checks, which also picks the reply, start again from the first.
      std::lock_guard lock(mutex_);
      checkTimes_.clear();
    }
    server.on("POST", "/domains/example.com/dns-check")
        .handle([this, replies = std::move(replies)](const testlib::RecordedRequest&) {
          std::lock_guard lock(mutex_);
          // Times are counted from a clock reading of one hour, the reading at which the tests
          // expect their first check, and fractions of a second are dropped.
          checkTimes_.push_back(std::chrono::duration_cast<std::chrono::seconds>(
              clock->now() - testlib::ManualClock::TimePoint(std::chrono::hours(1))));
          // The time was added just above, so the size is at least 1 here. With two replies the
          // first check takes index 0, the second index 1, and a third min(3, 2) - 1 = 1 again.
          // The list must hold at least one reply, or the subtraction would wrap round.
          return replies[std::min(checkTimes_.size(), replies.size()) - 1];
        });
  }

  // The seconds, from the start, at which the checks since answerChecks came.
  std::vector<int> checkTimes() {
    // The handler adds to the same list, so the lock is held for the whole copy.
    std::lock_guard lock(mutex_);
    std::vector<int> seconds;
    for (auto at : checkTimes_) seconds.push_back(static_cast<int>(at.count()));
    return seconds;
  }

  // Shared with the world of each run, so a test can still ask the clock about its waits once the
  // command has returned.
  std::shared_ptr<testlib::ManualClock> clock =
      std::make_shared<testlib::ManualClock>(testlib::ManualClock::Mode::jumping);

 private:
  // Guards checkTimes_, which both the server's handler and the test use.
  std::mutex mutex_;
  std::vector<std::chrono::seconds> checkTimes_;
};

TEST_F(DNSWait, ChecksAgainWithGrowingPausesUntilTheRecordsAreThere) {
  // Six answers lack only dkim_1 and the seventh has it. The pauses add up to 5, 15, 35, 75, 135
  // and 195 seconds, so the wait ends at 195. The progress lines keep to whole minutes of the
  // clock instead: the one for 3m0s comes at 180, between two checks.
  answerChecks({{200, checkFinding(forwarding)},
                {200, checkFinding(forwarding)},
                {200, checkFinding(forwarding)},
                {200, checkFinding(forwarding)},
                {200, checkFinding(forwarding)},
                {200, checkFinding(forwarding)},
                {200, checkFinding(all)}});

  CommandResult r = runWaiting({"dns", "example.com", "--wait"});

  EXPECT_EQ(r.status, 0) << r.err;
  // Pauses of 5, 10, 20 and 40 seconds, then a minute each.
  EXPECT_EQ(checkTimes(), (std::vector<int>{0, 5, 15, 35, 75, 135, 195}));
  // Off a terminal, a line at the first check that misses something, then a line a minute.
  EXPECT_EQ(r.err,
            "Waited 0s, still missing CNAME od1._domainkey.example.com\n"
            "Waited 1m0s, still missing CNAME od1._domainkey.example.com\n"
            "Waited 2m0s, still missing CNAME od1._domainkey.example.com\n"
            "Waited 3m0s, still missing CNAME od1._domainkey.example.com\n");
  // Only the last check is reported on standard output, not the six before it.
  EXPECT_EQ(r.out, reportOfAll);
}

TEST_F(DNSWait, OffATerminalALineTellsEachChangeInWhatIsMissing) {
  // The checks come at 0, 5, 15 and 35 seconds. The second finds spf and so changes the list,
  // which gives a new line. The third finds nothing new and the last misses nothing, so neither of
  // them adds one.
  answerChecks({{200, checkFinding(none)},
                {200, checkFinding({"spf"})},
                {200, checkFinding({"spf"})},
                {200, checkFinding(all)}});

  CommandResult r = runWaiting({"dns", "example.com", "--wait"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Waited 0s, still missing MX example.com, TXT example.com, CNAME "
            "od1._domainkey.example.com\n"
            "Waited 5s, still missing MX example.com, CNAME od1._domainkey.example.com\n");
}

TEST_F(DNSWait, GivesUpAtTheDeadlineAndSaysWhatIsMissing) {
  // A single reply serves for all the checks, so dkim_1 stays missing until the deadline.
  answerChecks({{200, checkFinding(forwarding)}});

  CommandResult text = runWaiting({"dns", "example.com", "--wait", "--timeout", "30s"});

  EXPECT_EQ(text.status, 1);
  // Running out of time still prints the report of the last check. It can end with "Forwarding is
  // active." beside a status of 1, because forwarding needs only mx and spf while the wait was for
  // dkim_1 too.
  EXPECT_THAT(text.out, StartsWith("Forwarding records\n"));
  EXPECT_THAT(text.out, ::testing::EndsWith("\nForwarding is active.\n"));
  EXPECT_THAT(text.err,
              ::testing::EndsWith("Error: The DNS records of example.com aren't all in place after "
                                  "30s: still missing CNAME od1._domainkey.example.com.\n"));
  // The last check goes out a second before the deadline, so that it can answer by then.
  EXPECT_EQ(checkTimes(), (std::vector<int>{0, 5, 15, 29}));

  // The count at the end must cover the JSON run alone.
  server.clearRequests();
  // With a timeout of 1s, a second before the deadline is the very start, so the first check is
  // also the last. The variable hides the json alias, which is why the type is written out in full
  // below.
  CommandResult json =
      runWaiting({"dns", "example.com", "--wait", "--timeout", "1s", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(checkFinding(forwarding)));
  EXPECT_THAT(json.err, ::testing::EndsWith("Error: The DNS records of example.com aren't all "
                                            "in place after 1s: still missing CNAME "
                                            "od1._domainkey.example.com.\n"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// --for says what is waited for, and the report's last line and the error speak of it.
TEST_F(DNSWait, WaitsForWhatForNames) {
  struct Case {
    std::vector<std::string> flags;
    std::set<std::string> found;
    int status;
    std::string ending;
    std::string err;
  };
  const std::string again = "then run `ondrix dns example.com` again.\n";
  // Each group is judged by its own records. In the second case dkim_1 is found but does not help
  // forwarding, and the error names only the missing MX. When sending is waited for, the last line
  // speaks of the sending records and leaves forwarding out, even where forwarding is complete.
  const Case cases[] = {
      // A domain that only receives email is done once it forwards.
      {{"--for", "forwarding"}, forwarding, 0, "\nForwarding is active.\n", ""},
      {{"--for", "forwarding"},
       {"spf", "dkim_1"},
       1,
       "\nForwarding isn't active yet. Add the missing records at your DNS provider, " + again,
       "Error: The forwarding records of example.com aren't all in place after 1s: still "
       "missing MX example.com.\n"},
      {{"--for", "sending"}, {"dkim_1"}, 0, "\nThe sending records are in place.\n", ""},
      {{"--for", "sending"},
       forwarding,
       1,
       "\nThe sending records aren't all in place yet. Add the missing records at your DNS "
       "provider, " +
           again,
       "Error: The sending records of example.com aren't all in place after 1s: still missing "
       "CNAME od1._domainkey.example.com.\n"},
      // All, as without --for.
      {{"--for", "all"}, all, 0, "\nForwarding is active.\n", ""},
      {{},
       forwarding,
       1,
       "\nForwarding is active.\n",
       "Error: The DNS records of example.com aren't all in place after 1s: still missing CNAME "
       "od1._domainkey.example.com.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + ::testing::PrintToString(c.found));
    answerChecks({{200, checkFinding(c.found)}});

    // The timeout of 1s leaves room for one check, so the cases that miss something end after a
    // single answer.
    CommandResult r =
        runWaiting(withArgs({"dns", "example.com", "--wait", "--timeout", "1s"}, c.flags));

    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, ::testing::EndsWith(c.ending));
    // Compared whole: with so short a timeout no "Waited" line comes before the error.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(DNSWait, OnATerminalOneLineCountsTheSecondsAndIsErasedAtTheEnd) {
  // The command only learns from this descriptor that it has a terminal. Its text still goes to
  // the stream that ends up in r.err, where it can be compared.
  testlib::PseudoTerminal pty;
  answerChecks({{200, checkFinding(forwarding)}, {200, checkFinding(all)}});

  CommandResult r = runWaiting({"dns", "example.com", "--wait"}, pty.terminal());

  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown;
  // The first check comes at 0 and the next at 5 seconds, so the line is drawn for seconds 0 to 4.
  // Each drawing returns to the start of the line and erases it first, and the wait ends with one
  // more erasure so that nothing is left on screen.
  for (int second = 0; second < 5; ++second) {
    shown +=
        fmt::format("\r\x1b[KWaited {}s, still missing CNAME od1._domainkey.example.com", second);
  }
  EXPECT_EQ(r.err, shown + "\r\x1b[K");
}

// At 80 columns the records' types and hosts don't fit: their names do.
TEST_F(DNSWait, OnANarrowTerminalTheLineNamesTheMissingRecordsBriefly) {
  testlib::PseudoTerminal pty;
  // The long form, with types and hosts, would take 90 columns here: 25 for "Waited 0s, still
  // missing " and 65 for the three records. With the names alone the line takes 40.
  const winsize columns80{24, 80, 0, 0};
  // Without the size in place the test would prove nothing, so a failure ends it here.
  ASSERT_EQ(::ioctl(pty.terminal(), TIOCSWINSZ, &columns80), 0);
  answerChecks({{200, checkFinding(none)}, {200, checkFinding(all)}});

  CommandResult r = runWaiting({"dns", "example.com", "--wait"}, pty.terminal());

  EXPECT_EQ(r.status, 0) << r.err;
  // The erasing sequence at the end of the expected text proves that the line stops after dkim_1.
  // What later seconds draw is not compared.
  EXPECT_THAT(r.err, StartsWith("\r\x1b[KWaited 0s, still missing mx, spf, dkim_1\r\x1b[K"));
}

TEST_F(DNSWait, RefusesWhatItCannotWaitFor) {
  // The first cases are flags that need --wait, or values that cannot be read. The last three pass
  // the limit of 168h, the closest by one second. The error writes the length in hours, minutes
  // and seconds: 9223372036s is 2562047 hours, which take 9223369200 seconds, and the 2836 left
  // over are 47m16s.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"dns", "example.com", "--timeout", "5m"},
       "Error: --timeout says how long --wait waits. Add --wait, or leave out --timeout.\n"},
      {{"dns", "example.com", "--for", "sending"},
       "Error: --for says what --wait waits for. Add --wait, or leave out --for.\n"},
      {{"dns", "example.com", "--wait", "--for", "mx"},
       "Error: --for takes forwarding, sending or all, not \"mx\".\n"},
      {{"dns", "example.com", "--wait", "--timeout", "5"},
       "Error: invalid argument \"5\" for \"--timeout\" flag: write a length of time such as "
       "90s, 10m or 1h30m\n"},
      {{"dns", "example.com", "--wait", "--timeout=-5s"},
       "Error: invalid argument \"-5s\" for \"--timeout\" flag: write a length of time such as "
       "90s, 10m or 1h30m\n"},
      {{"dns", "example.com", "--wait", "--timeout", "0s"},
       "Error: Write a --timeout longer than 0s, such as 90s or 10m; without --wait, dns checks "
       "once.\n"},
      // Lengths whose deadline the clock cannot hold.
      {{"dns", "example.com", "--wait", "--timeout", "9223372036s"},
       "Error: Write a --timeout of at most 168h (a week), such as 30m or 48h, not "
       "2562047h47m16s.\n"},
      {{"dns", "example.com", "--wait", "--timeout", "2562047h"},
       "Error: Write a --timeout of at most 168h (a week), such as 30m or 48h, not "
       "2562047h0m0s.\n"},
      {{"dns", "example.com", "--wait", "--timeout", "168h0m1s"},
       "Error: Write a --timeout of at most 168h (a week), such as 30m or 48h, not "
       "168h0m1s.\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(err);
    CommandResult r = runWaiting(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  // Looked at once after the loop: all these command lines must be refused before a check is sent.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

// An answer that says the domain or the key is wrong would say so again: it ends the wait.
TEST_F(DNSWait, ACheckRefusedForGoodEndsTheWait) {
  // The 404 answers the second check, at 5 seconds, and no third check follows it.
  answerChecks({{200, checkFinding(forwarding)},
                {404, R"({"status":404,"detail":"You have no domain example.com."})"}});

  CommandResult r = runWaiting({"dns", "example.com", "--wait"});

  EXPECT_EQ(r.status, 1);
  // The first check did succeed, but its report is dropped when the wait ends on a refusal.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::EndsWith("\nError: You have no domain example.com.\n"));
  EXPECT_EQ(checkTimes(), (std::vector<int>{0, 5}));
}

// The service's trouble and the network's pass: the wait goes on through them, and when the
// deadline comes first, the error says how the last check failed.
TEST_F(DNSWait, GoesOnThroughTheServicesTroubleUntilTheDeadline) {
  // The failed check neither ends the wait nor changes its rhythm: the second one still comes at 5
  // seconds. A progress line tells the failure in place of a list of missing records.
  answerChecks({{503, unavailable}, {200, checkFinding(forwarding)}, {200, checkFinding(all)}});
  CommandResult through = runWaiting({"dns", "example.com", "--wait", "--timeout", "2m"});
  EXPECT_EQ(through.status, 0) << through.err;
  EXPECT_EQ(through.out, reportOfAll);
  EXPECT_EQ(through.err,
            "Waited 0s, the last check failed: The DNS checker is down for a moment.\n"
            "Waited 5s, still missing CNAME od1._domainkey.example.com\n");

  // Here one check succeeds before the trouble begins. Its report is still printed at the
  // deadline, and the error gives both what was missing then and how the last check failed. The
  // body of the 502 is not JSON, so the message is made from the status.
  answerChecks({{200, checkFinding(forwarding)}, {502, "<html>Bad gateway</html>"}});
  CommandResult failing = runWaiting({"dns", "example.com", "--wait", "--timeout", "30s"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_THAT(failing.out, ::testing::EndsWith("\nForwarding is active.\n"));
  EXPECT_THAT(failing.err,
              ::testing::EndsWith("\nError: The DNS records of example.com aren't all in place "
                                  "after 30s: still missing CNAME od1._domainkey.example.com. The "
                                  "last check failed: The API answered 502 Bad Gateway.\n"));

  // No check succeeds at all, so there is no report to print and the error says that the DNS
  // couldn't be checked. The failure stays the same throughout the 30s, so its progress line
  // appears once.
  answerChecks({{503, unavailable}});
  CommandResult never = runWaiting({"dns", "example.com", "--wait", "--timeout", "30s"});
  EXPECT_EQ(never.status, 1);
  EXPECT_EQ(never.out, "");
  EXPECT_EQ(never.err,
            "Waited 0s, the last check failed: The DNS checker is down for a moment.\n"
            "Error: The DNS of example.com couldn't be checked within 30s. The last check failed: "
            "The DNS checker is down for a moment.\n");
}

TEST_F(DNSWait, GoesOnThroughANetworkThatFailsUntilTheDeadline) {
  // A port that nothing listens on: every check fails to connect.
  environment.set("ODX_API_URL", "http://127.0.0.1:1/v1");

  // The three waits between the four checks last 5, 10 and 14 seconds. The third would have been
  // 20, but is cut short so that the last check comes at 29, a second before the deadline.
  CommandResult r = runWaiting({"dns", "example.com", "--wait", "--timeout", "30s"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the start of the message is fixed, because the rest depends on how the connection failed.
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "\nError: The DNS of example.com couldn't be checked within 30s. The "
                         "last check failed: request failed: "));
  // Checks at 0, 5, 15 and 29 seconds, by the clock.
  EXPECT_EQ(clock->waits().size(), 3u);
}

// A check may take only the time left: one that gets no answer by the deadline is given up,
// however long the service would take.
TEST_F(DNSWait, NoCheckRunsPastTheDeadline) {
  // The handler needs a future that can be copied along with it, which a shared_future allows and
  // a plain future does not.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.on("POST", "/domains/example.com/dns-check")
      .handle([released](const testlib::RecordedRequest&) {
        // Holds the answer back until the test lets go, or for ten seconds at most, so the handler
        // ends even if the release never comes. The late answer would find everything, so a
        // command that waited for it would exit with 0 and fail the test.
        released.wait_for(std::chrono::seconds(10));
        return testlib::Reply(200, checkFinding(all));
      });

  // Measured with the real clock, because the fixture's clock leaps and cannot show how long the
  // command was truly held up.
  const auto start = std::chrono::steady_clock::now();
  CommandResult r = runWaiting({"dns", "example.com", "--wait", "--timeout", "200ms"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Frees the handler before the expectations, so the server needn't sit out its ten seconds.
  release.set_value();

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: The DNS of example.com couldn't be checked within 200ms. The last check "
            "failed: it got no answer before the time ran out.\n");
  // The lower bound shows that the check was given all of its 200ms, and the upper one that the
  // command did not wait for the handler's ten seconds. The wide gap between them leaves room for
  // a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace odx::testing
