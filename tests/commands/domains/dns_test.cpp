#include "commands/domains/dns.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

}  // namespace
}  // namespace odx::testing
