#include "commands/domains/dns.h"
#include "commands/domains/connect.h"
#include "commands/domains/disconnect.h"
#include "commands/domains/overview.h"
#include "commands/domains/settings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"
#include "testlib/manual_clock.h"
#include "testlib/pseudo_terminal.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using testlib::RecordedRequest;
using Query = std::multimap<std::string, std::string>;

std::string total(int n) {
  return json{{"total", n}}.dump();
}

class Domains : public APICommandTest {
 protected:
  // Local time for the dates: a zone east of UTC moves a late-evening UTC time to the next day.
  static void useTokyoTime() {
    setenv("TZ", "JST-9", 1);
    tzset();
  }
};

// overview

TEST_F(Domains, OverviewPrintsEveryPageInOrderWithCountsAndNotes) {
  useTokyoTime();
  server.on("GET", "/domains")
      .reply(200, page({R"({"domain":"a.example.com","receiving_ready":true,"sending_ready":true})",
                        R"({"domain":"bücher.example","banned":true,"frozen":true,
                            "removal_at":"2026-03-31T20:00:00Z"})"},
                       "p2"));
  server.on("GET", "/domains", {{"cursor", "p2"}})
      .reply(200, page({R"({"domain":"c.example.org","receiving_ready":true})"}));
  server.on("GET", "/domains/a.example.com/aliases/count").reply(200, total(3));
  server.on("GET", "/domains/a.example.com/rules/count").reply(200, total(2));
  server.on("GET", "/domains/b%C3%BCcher.example/aliases/count").reply(200, total(7));
  server.on("GET", "/domains/b%C3%BCcher.example/rules/count").reply(200, total(5));
  server.on("GET", "/domains/c.example.org/aliases/count").reply(200, total(12));
  // A failed count shows 0 and fails nothing.
  server.on("GET", "/domains/c.example.org/rules/count")
      .reply(500, R"({"status":500,"detail":"Something broke."})");

  CommandResult r = runCommand({"overview"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "DOMAIN           FORWARDING   SENDING      ALIASES   RULES   NOTE\n"
            "a.example.com    active       active       3         2       \n"
            "bücher.example   not active   not active   7         5       "
            "blocked, frozen, removal on 2026-04-01\n"
            "c.example.org    active       not active   12        0       \n");
  auto listed = server.requests("GET", "/domains");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].query, (Query{{"limit", "250"}}));
  EXPECT_EQ(listed[1].query, (Query{{"cursor", "p2"}, {"limit", "250"}}));
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST_F(Domains, OverviewSendsTheFiltersAsQueryKeys) {
  server.on("GET", "/domains").reply(200, page({})).repeat();
  struct Case {
    std::vector<std::string> flags;
    Query query;
  };
  const Case cases[] = {
      {{}, {{"limit", "250"}}},
      {{"--find", ""}, {{"limit", "250"}}},
      {{"--find", "shop & co", "--needs-dns"},
       {{"limit", "250"}, {"query", "shop & co"}, {"receiving_ready", "false"}}},
      {{"--needs-dns"}, {{"limit", "250"}, {"receiving_ready", "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"overview"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No domain matches. Connect one with: ondrix connect <domain>\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, c.query);
  }
}

TEST_F(Domains, OverviewInJSONPrintsTheListingAndCountsNothing) {
  struct Case {
    std::vector<std::string> items;
    std::string out;
  };
  const Case cases[] = {
      {{}, "[]\n"},
      {{R"({"domain":"a<b>.example","receiving_ready":true})"},
       "[\n  {\n    \"domain\": \"a\\u003cb\\u003e.example\",\n    \"receiving_ready\": true\n  "
       "}\n]\n"},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    server.on("GET", "/domains").reply(200, page(c.items));

    CommandResult r = runCommand({"overview", "--output", "json"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/domains");
  }
}

// connect

TEST_F(Domains, ConnectSendsOnlyTheKeysAskedFor) {
  server.on("POST", "/domains").reply(201, R"({"domain":{"domain":"example.com"}})").repeat();
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, R"({"dns_check":{"receiving_ready":true,"records":[]}})")
      .repeat();
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  const Case cases[] = {
      {{}, {{"domain", "example.com"}}},
      {{"--notify-to", ""}, {{"domain", "example.com"}}},
      {{"--no-catch-all"}, {{"domain", "example.com"}, {"catch_all", false}}},
      {{"--notify-to", "alerts@example.net", "--record-domain", "example.org"},
       {{"domain", "example.com"},
        {"notification_email", "alerts@example.net"},
        {"whitelabel", "example.org"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"connect", "example.com"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/domains");
    EXPECT_EQ(sent[0].json(), c.body);
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].path, "/domains/example.com/dns-check");
    EXPECT_EQ(sent[1].body, "");
  }
}

TEST_F(Domains, ConnectPrintsTheOKLineThenTheRecordsToAdd) {
  server.on("POST", "/domains").reply(201, R"({"domain":{"domain":"example.com"}})");
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, R"({"dns_check":{"receiving_ready":true,"records":[
            {"record":"mx","type":"MX","host":"example.com",
             "expected":["10 mx1.mail.example.net"],"ok":true}]}})");

  CommandResult r = runCommand({"connect", "example.com"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "OK: connected example.com\n"
            "\n"
            "Add these records at your DNS provider:\n"
            "Forwarding records\n"
            "RESULT   TYPE   HOST          VALUE\n"
            "found    MX     example.com   10 mx1.mail.example.net\n"
            "\n"
            "Forwarding is active.\n");
}

TEST_F(Domains, ConnectWhoseCheckFailsKeepsItsOKLineAndExitsOne) {
  server.on("POST", "/domains").reply(201, R"({"domain":{"domain":"example.com"}})");
  server.on("POST", "/domains/example.com/dns-check")
      .reply(503, R"({"status":503,"detail":"DNS checks are paused. Try again soon."})");

  CommandResult r = runCommand({"connect", "example.com"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "OK: connected example.com\n");
  EXPECT_EQ(r.err, "Error: DNS checks are paused. Try again soon.\n");
}

TEST_F(Domains, ConnectInJSONPrintsTheAnswerWithoutACheck) {
  server.on("POST", "/domains").reply(201, R"({"domain":{"domain":"example.com","frozen":false}})");

  CommandResult r = runCommand({"connect", "example.com", "-o", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\n  \"domain\": {\n    \"domain\": \"example.com\",\n    \"frozen\": false\n  }\n}\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// dns

TEST_F(Domains, DNSReportsBothGroupsTheirNotesAndWhatToDoNext) {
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
  EXPECT_EQ(server.requests()[0].body, "");
}

TEST_F(Domains, DNSStatusLinePicksTheFirstThatApplies) {
  const std::string emptyGroup =
      "Forwarding records\n"
      "RESULT   TYPE   HOST   VALUE\n"
      "\n";
  struct Case {
    json check;
    std::string ending;
  };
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
    server.on("POST", "/domains/ex%20ample%2Fcom/dns-check")
        .reply(200, json{{"dns_check", c.check}}.dump());

    CommandResult r = runCommand({"dns", "ex ample/com"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, emptyGroup + c.ending);
  }
}

TEST_F(Domains, DNSInJSONPrintsTheAnswerAsSent) {
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, R"({"dns_check":{"records":[],"receiving_ready":true,"x":1.50}})");

  CommandResult r = runCommand({"dns", "example.com", "--output", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"dns_check\": {\n    \"records\": [],\n    \"receiving_ready\": true,\n"
            "    \"x\": 1.50\n  }\n}\n");
}

// dns --wait

// A check of example.com whose MX record is found or not; DMARC is never found, and only
// recommended, so it is never waited for.
std::string checkWithMX(bool found) {
  return fmt::format(R"({{"dns_check":{{"receiving_ready":{0},"records":[
      {{"record":"mx","type":"MX","host":"example.com","expected":["10 mx.example.net"],"ok":{0}}},
      {{"record":"dmarc","type":"TXT","host":"_dmarc.example.com","expected":["v=DMARC1"],
        "ok":false}}]}}}})",
                     found);
}

class DNSWait : public Domains {
 protected:
  // Runs the command line in a world whose clock leaps to every time waited for; errTerminal
  // stands for standard error when it is a terminal.
  CommandResult runWaiting(const std::vector<std::string>& args, int errTerminal = -1) {
    Streams streams;
    commands::World waiting = world(streams);
    waiting.clock = clock;
    waiting.io.errTerminalFd = errTerminal;
    textout::jsonOutput = false;
    int status = commands::Run(args, waiting);
    return {status, streams.out.str(), streams.err.str()};
  }

  std::shared_ptr<testlib::ManualClock> clock =
      std::make_shared<testlib::ManualClock>(testlib::ManualClock::Mode::jumping);
};

TEST_F(DNSWait, ChecksAgainWithGrowingPausesUntilTheRecordsAreThere) {
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(true));

  CommandResult r = runWaiting({"dns", "example.com", "--wait"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no line of progress without a terminal";
  using std::chrono::seconds;
  EXPECT_EQ(clock->waits(),
            (std::vector<testlib::ManualClock::Duration>{seconds(5), seconds(10), seconds(20),
                                                         seconds(40), seconds(60), seconds(60)}));
  EXPECT_EQ(r.out,
            "Forwarding records\n"
            "RESULT   TYPE   HOST          VALUE\n"
            "found    MX     example.com   10 mx.example.net\n"
            "\n"
            "Sending records\n"
            "RESULT        TYPE   HOST                 VALUE\n"
            "recommended   TXT    _dmarc.example.com   v=DMARC1\n"
            "\n"
            "Forwarding is active.\n");
}

TEST_F(DNSWait, GivesUpWhenTheTimeRunsOutAndSaysWhatIsMissing) {
  server.on("POST", "/domains/example.com/dns-check").reply(200, checkWithMX(false)).repeat();

  CommandResult text = runWaiting({"dns", "example.com", "--wait", "--timeout", "30s"});

  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, StartsWith("Forwarding records\n"));
  EXPECT_THAT(text.out, ::testing::EndsWith("then run `ondrix dns example.com` again.\n"));
  EXPECT_EQ(text.err,
            "Error: The DNS records of example.com aren't all in place after 30s: still missing "
            "MX example.com.\n");
  // Checks at 0, 5, 15 and, cut short, 30 seconds.
  EXPECT_EQ(server.requests().size(), 4u);

  server.clearRequests();
  CommandResult json =
      runWaiting({"dns", "example.com", "--wait", "--timeout", "0s", "-o", "json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(checkWithMX(false)));
  EXPECT_THAT(json.err, StartsWith("Error: The DNS records of example.com aren't all in place "
                                   "after 0s: still missing MX example.com."));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DNSWait, OnATerminalOneLineCountsTheSecondsAndIsErasedAtTheEnd) {
  testlib::PseudoTerminal pty;
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, checkWithMX(false))
      .reply(200, checkWithMX(true));

  CommandResult r = runWaiting({"dns", "example.com", "--wait"}, pty.terminal());

  EXPECT_EQ(r.status, 0) << r.err;
  std::string shown;
  for (int second = 0; second < 5; ++second) {
    shown += fmt::format("\r\x1b[KWaited {}s, still missing MX example.com", second);
  }
  EXPECT_EQ(r.err, shown + "\r\x1b[K");
}

TEST_F(DNSWait, RefusesATimeoutWithoutWaitAndABadLength) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"dns", "example.com", "--timeout", "5m"},
       "Error: --timeout says how long --wait waits. Add --wait, or leave out --timeout.\n"},
      {{"dns", "example.com", "--wait", "--timeout", "5"},
       "Error: invalid argument \"5\" for \"--timeout\" flag: write a length of time such as "
       "90s, 10m or 1h30m\n"},
      {{"dns", "example.com", "--wait", "--timeout=-5s"},
       "Error: invalid argument \"-5s\" for \"--timeout\" flag: write a length of time such as "
       "90s, 10m or 1h30m\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(err);
    CommandResult r = runWaiting(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(DNSWait, AFailedCheckEndsTheWait) {
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, checkWithMX(false))
      .reply(404, R"({"status":404,"detail":"You have no domain example.com."})");

  CommandResult r = runWaiting({"dns", "example.com", "--wait"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: You have no domain example.com.\n");
}

// settings

TEST_F(Domains, SettingsGetsWithoutFlagsAndPutsOnlyTheFlagsGiven) {
  const std::string path = "/domains/Ex%20ample%2Fcom";
  server.on("GET", path).reply(200, R"({"domain":{"domain":"Ex ample/com"}})");
  server.on("PUT", path).reply(200, R"({"domain":{"domain":"Ex ample/com"}})").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string method;
    json body;  // null: no body
  };
  const Case cases[] = {
      {{}, "GET", nullptr},
      {{"--backup-mx", "on"}, "PUT", {{"mx_strict", false}}},
      {{"--backup-mx", "off"}, "PUT", {{"mx_strict", true}}},
      {{"--notify-to", ""}, "PUT", {{"notification_email", ""}}},
      {{"--record-domain", "", "--notify-to", "alerts@example.net"},
       "PUT",
       {{"notification_email", "alerts@example.net"}, {"whitelabel", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"settings", "Ex ample/com"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    const RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, path);
    EXPECT_EQ(sent.json(), c.body);
    if (c.method == "PUT") {
      EXPECT_EQ(r.out, "OK: saved the settings of Ex ample/com\n");
    }
  }
}

TEST_F(Domains, SettingsShowsTheDomainWithItsNoteOnlyWhenThereIsOne) {
  useTokyoTime();
  struct Case {
    json domain;
    std::string out;
  };
  const Case cases[] = {
      {{{"domain", "example.com"},
        {"created_at", "2025-12-31T23:30:00Z"},
        {"receiving_ready", true},
        {"mx_strict", true}},
       "Domain          example.com\n"
       "Connected       2026-01-01\n"
       "Forwarding      active\n"
       "Sending         not active\n"
       "Notices to      -\n"
       "Record domain   -\n"
       "Backup MX       off\n"},
      {{{"domain", "example.com"},
        {"created_at", "not a time"},
        {"sending_ready", true},
        {"notification_email", "alerts@example.net"},
        {"whitelabel", "example.org"},
        {"mx_strict", false},
        {"banned", true},
        {"removal_at", "2026-01-31T15:00:00Z"}},
       "Domain          example.com\n"
       "Connected       -\n"
       "Forwarding      not active\n"
       "Sending         active\n"
       "Notices to      alerts@example.net\n"
       "Record domain   example.org\n"
       "Backup MX       on\n"
       "Note            blocked, removal on 2026-02-01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain.dump());
    server.on("GET", "/domains/example.com").reply(200, json{{"domain", c.domain}}.dump());

    CommandResult r = runCommand({"settings", "example.com"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Domains, SettingsInJSONPrintsTheAnswerOfTheGetOrThePut) {
  server.on("GET", "/domains/example.com")
      .reply(200, R"({"domain":{"mx_strict":true,"domain":"example.com"}})");
  server.on("PUT", "/domains/example.com").reply(200, R"({"domain":{"mx_strict":false}})");
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const Case cases[] = {
      {{},
       "{\n  \"domain\": {\n    \"mx_strict\": true,\n    \"domain\": \"example.com\"\n  }\n}\n"},
      {{"--backup-mx", "on"}, "{\n  \"domain\": {\n    \"mx_strict\": false\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = runCommand(withArgs({"settings", "example.com", "-o", "json"}, c.flags));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Domains, SettingsRefusesABackupMXOtherThanOnOrOffBeforeAnyRequest) {
  struct Case {
    std::string value;
    std::string err;
  };
  const Case cases[] = {
      {"yes", "Error: --backup-mx takes on or off, not \"yes\".\n"},
      {"On", "Error: --backup-mx takes on or off, not \"On\".\n"},
      {"", "Error: --backup-mx takes on or off, not \"\".\n"},
      {"o\"n\n", "Error: --backup-mx takes on or off, not \"o\\\"n\\n\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CommandResult r = runCommand(
        {"settings", "example.com", "--notify-to", "a@example.net", "--backup-mx", c.value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

// disconnect

TEST_F(Domains, DisconnectDeletesOnlyOnceConfirmed) {
  server.on("DELETE", "/domains/Ex%20ample%2Fcom").reply(204, "").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    bool deleted;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--yes"}, "", true, "OK: disconnected Ex ample/com. We no longer forward its email.\n", ""},
      {{"--yes", "--output", "json"}, "", true, "", ""},
      {{},
       "  Ex ample/com\n",
       true,
       "OK: disconnected Ex ample/com. We no longer forward its email.\n",
       "Type Ex ample/com to confirm: "},
      {{},
       "ex ample/com\n",
       false,
       "",
       "Type Ex ample/com to confirm: Error: Nothing changed. Type Ex ample/com exactly, or pass "
       "--yes.\n"},
      {{},
       "",
       false,
       "",
       "Type Ex ample/com to confirm: Error: Nothing changed. Type Ex ample/com exactly, or pass "
       "--yes.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + c.input);
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"disconnect", "Ex ample/com"}, c.flags), c.input);

    EXPECT_EQ(r.status, c.deleted ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server.requests().size(), c.deleted ? 1u : 0u);
  }
}

// failures shared by the commands

TEST_F(Domains, FailuresPrintOneErrorLineAndNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    int status;
    std::string answer;
    std::string err;  // a prefix when it ends in ": "
  };
  const Case cases[] = {
      {{"overview"},
       "GET",
       "/domains",
       503,
       R"({"status":503,"detail":"We're down for a moment."})",
       "Error: We're down for a moment.\n"},
      {{"overview"},
       "GET",
       "/domains",
       200,
       page({R"({"domain":7})"}),
       "Error: failed to parse response: "},
      {{"dns", "example.com"},
       "POST",
       "/domains/example.com/dns-check",
       200,
       R"({"dns_check":{"records":{}}})",
       "Error: failed to parse response: "},
      {{"dns", "example.com", "-o", "json"},
       "POST",
       "/domains/example.com/dns-check",
       200,
       R"({"dns_check":{"records":{}}})",
       "Error: failed to parse response: "},
      {{"settings", "example.com"},
       "GET",
       "/domains/example.com",
       200,
       R"({"domain":[]})",
       "Error: failed to parse response: "},
      {{"connect", "example.com"},
       "POST",
       "/domains",
       422,
       R"({"status":422,"detail":"This domain is on another account.",
           "errors":[{"field":"domain","detail":"is taken"}]})",
       "Error: This domain is on another account.\n  domain: is taken\n"},
      {{"disconnect", "example.com", "--yes"},
       "DELETE",
       "/domains/example.com",
       404,
       R"({"status":404,"detail":"No domain example.com on your account."})",
       "Error: No domain example.com on your account.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server.clearRequests();
    server.on(c.method, c.path).reply(c.status, c.answer);

    CommandResult r = runCommand(c.args);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with(": ")) {
      EXPECT_THAT(r.err, StartsWith(c.err));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Nothing follows the failed request: no count after a listing, no check after a parse.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(Domains, AWrongNumberOfArgumentsFailsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"dns", "a.example", "b.example"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"connect"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"overview", "example.com"},
       "Error: unknown command \"example.com\" for \"ondrix overview\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

// The counts of all domains are fetched side by side through one session. Each count answer
// waits until every domain's count of that kind has arrived (or a second has passed), so the
// peak of requests in flight shows how many ran at once; then it is delayed, the first domains
// longest, so the rows show that the table keeps the listing's order, not the finishing order.
class ConcurrencyOverview : public Domains {
 protected:
  static constexpr int domains = 20;

  // Holds each request of a kind until all of that kind are in flight.
  struct Gate {
    std::mutex mutex;
    std::condition_variable arrivedAll;
    std::map<std::string, int> arrived;
    int inFlight = 0;
    int peak = 0;
    bool timedOut = false;

    void pass(const std::string& kind) {
      std::unique_lock lock(mutex);
      peak = std::max(peak, ++inFlight);
      if (++arrived[kind] == domains) arrivedAll.notify_all();
      if (!arrivedAll.wait_for(lock, std::chrono::seconds(1),
                               [&] { return timedOut || arrived[kind] == domains; })) {
        timedOut = true;  // a client that holds some back: let the rest through at once
        arrivedAll.notify_all();
      }
      --inFlight;
    }
  };
};

TEST_F(ConcurrencyOverview, CountsRunSideBySide) {
  constexpr auto delay = std::chrono::milliseconds(500);
  Gate gate;
  std::vector<std::string> items;
  std::string expected = fmt::format("{:<18}{:<13}{:<13}{:<10}{:<8}NOTE\n", "DOMAIN", "FORWARDING",
                                     "SENDING", "ALIASES", "RULES");
  for (int i = 0; i < domains; ++i) {
    std::string name = fmt::format("d{:02}.example.com", i);
    items.push_back(json{{"domain", name}, {"receiving_ready", true}}.dump());
    for (std::string kind : {"aliases", "rules"}) {
      int count = kind == "aliases" ? i : 2 * i;
      server.on("GET", "/domains/" + name + "/" + kind + "/count")
          .handle([&gate, kind, count, i, delay](const RecordedRequest&) {
            gate.pass(kind);
            return testlib::Reply(200, total(count), {}, delay - std::chrono::milliseconds(10 * i));
          });
    }
    expected +=
        fmt::format("{:<18}{:<13}{:<13}{:<10}{:<8}\n", name, "active", "not active", i, 2 * i);
  }
  server.on("GET", "/domains").reply(200, page(items));

  auto start = std::chrono::steady_clock::now();
  CommandResult r = runCommand({"overview"});
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(server.requests().size(), 1u + 2 * domains);
  EXPECT_EQ(gate.peak, domains);
  EXPECT_FALSE(gate.timedOut);
  // Two delays when side by side, forty one after the other; the bound leaves room for a
  // sanitizer build on a busy machine, which takes up to a second to open the connections.
  EXPECT_LT(took, 6 * delay);
}

}  // namespace
}  // namespace odx::testing
