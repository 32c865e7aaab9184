/*
 * Runs the settings command against the fake API server and checks both what it sends and what it
 * prints. Without flags the command gets the domain and shows it; with flags it puts just the
 * fields they name. Replies are scripted before the command runs, and the requests the server
 * recorded are read afterwards. A table that counts requests case by case clears that record
 * before each run.
 */
#include "commands/domains/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using testlib::RecordedRequest;

TEST_F(Domains, SettingsGetsWithoutFlagsAndPutsOnlyTheFlagsGiven) {
  // The space and the slash of "Ex ample/com" must be escaped, or the slash would split the name
  // into two segments of the path. Messages still show the name as typed.
  const std::string path = "/domains/Ex%20ample%2Fcom";
  server.on("GET", path).reply(200, R"({"domain":{"domain":"Ex ample/com"}})");
  server.on("PUT", path).reply(200, R"({"domain":{"domain":"Ex ample/com"}})").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string method;
    json body;  // null: no body
  };
  // The flag and the field are opposites: "--backup-mx on" sends mx_strict false, and "off" sends
  // true. An empty value counts as given, so --notify-to "" sends an empty notification_email
  // instead of leaving the key out.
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
  // With Tokyo nine hours ahead, 23:30 UTC on December 31 is 08:30 on January 1, and 15:00 UTC on
  // January 31 is exactly midnight of February 1. A missing address, a missing record domain or a
  // time that can't be read shows "-", and a missing readiness field reads as not active.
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
  // "mx_strict" stands before "domain" here, so the expected output also shows that the keys keep
  // the order received and are not sorted.
  server.on("GET", "/domains/example.com")
      .reply(200, R"({"domain":{"mx_strict":true,"domain":"example.com"}})");
  server.on("PUT", "/domains/example.com").reply(200, R"({"domain":{"mx_strict":false}})");
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // In JSON the put prints the service's answer alone, without the "OK: saved" line.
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

// The value must match exactly, case included. Unlike --notify-to, this flag gives an empty value
// no meaning of its own and refuses it.
TEST_F(Domains, SettingsRefusesABackupMXOtherThanOnOrOffBeforeAnyRequest) {
  struct Case {
    std::string value;
    std::string err;
  };
  // The refused value is printed escaped: a quote becomes \" and a newline becomes \n, so the
  // message stays on one line whatever was typed.
  const Case cases[] = {
      {"yes", "Error: --backup-mx takes on or off, not \"yes\".\n"},
      {"On", "Error: --backup-mx takes on or off, not \"On\".\n"},
      {"", "Error: --backup-mx takes on or off, not \"\".\n"},
      {"o\"n\n", "Error: --backup-mx takes on or off, not \"o\\\"n\\n\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The valid --notify-to shows that one bad flag holds back the whole change; the good part is
    // not sent on its own.
    CommandResult r = runCommand(
        {"settings", "example.com", "--notify-to", "a@example.net", "--backup-mx", c.value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace odx::testing
