/*
 * Runs the connect command against a fake API server and checks its exit status, output and the
 * requests it sends. In text mode the command posts the domain, then asks for a DNS check and
 * prints its report; with JSON output it stops after the first request. Replies must be registered
 * before the command runs, and the recorded requests are read afterwards.
 */
#include "commands/domains/connect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;

TEST_F(Domains, ConnectSendsOnlyTheKeysAskedFor) {
  // Both replies are set up once for the whole loop, so they must repeat: all four cases send the
  // same two requests.
  server.on("POST", "/domains").reply(201, R"({"domain":{"domain":"example.com"}})").repeat();
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, R"({"dns_check":{"receiving_ready":true,"records":[]}})")
      .repeat();
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  // An empty --notify-to gives the same body as no flag at all, and --record-domain travels under
  // the key whitelabel.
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
    // Without this the second case would count four requests, its own two and those of the first.
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"connect", "example.com"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    auto sent = server.requests();
    // Stops here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/domains");
    // Compared as parsed JSON, so the order of keys is free but an extra key fails.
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
  // The domain was already added when the check failed, so its OK line stays on standard output
  // while the reply's detail goes to standard error.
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
  // One request means the POST alone: no DNS check followed it.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace odx::testing
