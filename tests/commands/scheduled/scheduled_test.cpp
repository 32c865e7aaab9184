/*
 * Runs the scheduled show and cancel commands in process against a scripted server and checks what
 * they print and what they ask for. Each test registers its replies first, runs the command, then
 * compares the output and the requests the server recorded. The loops over cases share one
 * repeated reply and clear the recorded requests before each run, so the counts are per run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using Query = std::multimap<std::string, std::string>;

constexpr char kList[] = "/domains/scheduled-sends";

// The number goes into both the log id and the recipient, so a row in the printed table can be
// traced back to its record. An empty sendAt gives a record without a time.
std::string copy(int n, std::string_view sendAt) {
  return json{{"log_id", "log_" + std::to_string(n)},
              {"domain", "example.com"},
              {"recipient", "guest" + std::to_string(n) + "@example.net"},
              {"sender", "Ana <ana@example.com>"},
              {"send_at", sendAt},
              {"status", "scheduled"},
              {"reason", ""}}
      .dump();
}

class Scheduled : public APICommandTest {};

TEST_F(Scheduled, ShowReadsEveryPageAndPrintsOneTableInLocalTime) {
  // The computer's zone, with its summer time.
  setenv("TZ", "Europe/Berlin", 1);
  // Taken after TZ is set, so that the zone is Berlin's.
  zone = platform::computerZone();
  std::vector<std::string> first;
  for (int n = 1; n <= 250; ++n) first.push_back(copy(n, "2026-11-04T08:00:00Z"));
  // The first page carries the cursor c2, which the command has to send back to reach the second
  // reply.
  server.on("GET", kList).reply(200, page(first, "c2"));
  server.on("GET", kList, {{"cursor", "c2"}})
      .reply(200, page({copy(251, "2026-07-01T06:30:00Z"), copy(252, "")}));

  CommandResult r = runCommand({"scheduled", "show", "example.com"});

  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  // One header, 250 rows from the first page and 2 from the second; a header repeated for each
  // page would make it 254.
  ASSERT_EQ(lines.size(), 253u);
  EXPECT_EQ(lines[0],
            "SENDS AT                FROM                    RECIPIENT              LOG ID");
  EXPECT_EQ(lines[1],
            "2026-11-04 09:00 CET    Ana <ana@example.com>   guest1@example.net     log_1");
  // The offset follows the date of the row: 06:30 UTC in July is 08:30 CEST, while 08:00 UTC in
  // November above is 09:00 CET.
  EXPECT_EQ(lines[251],
            "2026-07-01 08:30 CEST   Ana <ana@example.com>   guest251@example.net   log_251");
  EXPECT_EQ(lines[252],
            "-                       Ana <ana@example.com>   guest252@example.net   log_252");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  // A multimap sorts by key, so the order of different parameters in the URL doesn't matter here.
  EXPECT_EQ(sent[0].query, (Query{{"domain", "example.com"}, {"limit", "250"}}));
  EXPECT_EQ(sent[1].query, (Query{{"cursor", "c2"}, {"domain", "example.com"}, {"limit", "250"}}));
}

TEST_F(Scheduled, ShowWithNothingWaiting) {
  server.on("GET", kList).reply(200, page({})).repeat();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"scheduled", "show"}, "OK: no emails are waiting for their send time\n"},
      {{"scheduled", "show", "-o", "json"}, "[]\n"},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, (Query{{"limit", "250"}}));
  }
}

TEST_F(Scheduled, ShowTakesAtMostOneDomain) {
  CommandResult r = runCommand({"scheduled", "show", "a.example", "b.example"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: accepts at most 1 arg(s), received 2\n");
  // The arguments are counted before anything is sent.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Scheduled, CancelEscapesTheLogIdAndNamesTheRecipientTheServiceGives) {
  // The slash and the space of the log id arrive as %2F and %20. Left as it is, the slash would
  // split the id into two path segments.
  server.on("DELETE", "/domains/scheduled-sends/log%2F1%20x")
      .reply(200, R"({"log_id":"log/1 x","recipient":"guest@example.net","status":"cancelled"})")
      .repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const Case cases[] = {
      {{}, "OK: cancelled the email to guest@example.net; it won't go out\n"},
      {{"-o", "json"},
       "{\n  \"log_id\": \"log/1 x\",\n  \"recipient\": \"guest@example.net\",\n"
       "  \"status\": \"cancelled\"\n}\n"},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"scheduled", "cancel", "log/1 x"}, c.flags),
                                 "input that no prompt reads\n");

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "DELETE");
    EXPECT_EQ(server.requests()[0].body, "");
  }
}

TEST_F(Scheduled, CancelReportsTheServicesRefusal) {
  server.on("DELETE", "/domains/scheduled-sends/log_9")
      .reply(409, R"({"status":409,"detail":"That copy went out already."})");

  CommandResult r = runCommand({"scheduled", "cancel", "log_9"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The service's detail becomes the error line, without the 409.
  EXPECT_EQ(r.err, "Error: That copy went out already.\n");
}

}  // namespace
}  // namespace odx::testing
