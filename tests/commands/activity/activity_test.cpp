#include "commands/activity/activity_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

constexpr char kLogs[] = "/domains/example.com/logs";

// A forwarded email whose last event is in capitals, and one sent directly with no events, no
// sender and no time; their subjects are 40 and 41 code points long, with letters beyond ASCII.
constexpr char kTwoEntries[] = R"({"data":[
  {"id":"log_1","created_at":"2026-03-01T09:05:07Z","kind":"inbound",
   "subject":"Größe für Bestellung 123: Lieferung am M",
   "sender":{"name":"Ana","email":"ana@mail.example"},
   "recipient":{"name":"","email":"hello@example.com"},
   "destination":{"name":"","email":"you@example.net"},
   "events":[{"created_at":"2026-03-01T09:05:07Z","status":"received"},
             {"created_at":"2026-03-01T09:05:09Z","status":"DELIVERED"}]},
  {"id":"log_2","created_at":"","kind":"outbound",
   "subject":"Über die Rücksendung deiner Bestellung 45",
   "sender":{"name":"","email":""},
   "recipient":{"name":"","email":"bob@example.com"},
   "destination":null,"events":[]}]})";

using Activity = APICommandTest;

TEST_F(Activity, ListShowsWhereEachEmailWentAndItsLatestStatus) {
  server.on("GET", kLogs).reply(200, kTwoEntries);

  CommandResult r = runCommand({"activity", "example.com"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "STATUS      TO                VIA                 FROM               SUBJECT         "
            "                           DATE               TYPE       ID\n"
            "delivered   you@example.net   hello@example.com   ana@mail.example   Größe für "
            "Bestellung 123: Lieferung am M   2026-03-01 09:05   inbound    log_1\n"
            "-           bob@example.com   -                                      Über die "
            "Rücksendung deiner Bestellung …   -                  outbound   log_2\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rawQuery, "limit=25");
}

TEST_F(Activity, ListQueryCarriesTheFlagsUnchanged) {
  server.on("GET", "/domains/a%20b%2Fc/logs").reply(200, R"({"data":[]})").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  };
  const Case cases[] = {
      {{"--last", "100", "--find", "invoice"}, "limit=100&query=invoice"},
      {{"--find", "Tom & Jerry"}, "limit=25&query=Tom+%26+Jerry"},
      {{"--find", ""}, "limit=25"},
      {{"--last", "1000"}, "limit=1000"},
      {{"--last", "-5"}, "limit=-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"activity", "a b/c"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No email yet.\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/domains/a%20b%2Fc/logs?" + c.query);
  }
}

TEST_F(Activity, JSONModePrintsTheAnswerAsItCame) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string answer;
    std::string out;
  };
  const Case cases[] = {
      {{"activity", "example.com", "-o", "json"},
       kLogs,
       R"({"data":[]})",
       "{\n  \"data\": []\n}\n"},
      {{"activity", "example.com", "log_1", "-o", "json"},
       std::string(kLogs) + "/log_1",
       R"({"subject":"<b>","id":"log_1","events":[]})",
       "{\n  \"subject\": \"<b>\",\n  \"id\": \"log_1\",\n  \"events\": []\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.on("GET", c.path).reply(200, c.answer);
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Activity, OneEntryInFullWithChecksStoredCopyAndEvents) {
  server.on("GET", std::string(kLogs) + "/log%2F1")
      .reply(200, R"({"id":"log/1","created_at":"2026-03-01T09:05:07Z","kind":"inbound",
        "subject":"Größe für Bestellung 123: Lieferung am Montag, nicht am Dienstag",
        "sender":{"name":"Ana","email":"ana@mail.example"},
        "recipient":{"name":"","email":"hello@example.com"},
        "destination":{"name":"","email":"you@example.net"},
        "message_id":"<m1@mail.example>",
        "authentication":[{"method":"spf","result":"pass","domain":"mail.example"},
                          {"method":"dkim","result":"fail","domain":"mail.example"}],
        "stored_message":{"link":"http://127.0.0.1:8725/stored/ab12",
                          "link_expires_at":"2026-03-04T09:05:07Z"},
        "events":[{"created_at":"2026-03-01T09:05:07Z","status":"Received",
                   "message":"Accepted","remote_host":""},
                  {"created_at":"2026-03-01T09:06:00Z","status":"delivered",
                   "message":"250 2.0.0 Ok","remote_host":"mx1.example.net"}]})");

  // The list's flags are ignored with a log id.
  CommandResult r = runCommand({"activity", "example.com", "log/1", "--find", "x", "--last", "3"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Log ID          log/1\n"
            "Date            2026-03-01 09:05:07\n"
            "From            ana@mail.example\n"
            "Alias           hello@example.com\n"
            "Forwarded to    you@example.net\n"
            "Subject         Größe für Bestellung 123: Lieferung am Montag, nicht am Dienstag\n"
            "Type            inbound\n"
            "Message-ID      <m1@mail.example>\n"
            "Sender checks   spf pass (mail.example), dkim fail (mail.example)\n"
            "Stored copy     http://127.0.0.1:8725/stored/ab12 (until 2026-03-04 09:05)\n"
            "\n"
            "DATE               STATUS      REMOTE SERVER     MESSAGE\n"
            "2026-03-01 09:05   received    -                 Accepted\n"
            "2026-03-01 09:06   delivered   mx1.example.net   250 2.0.0 Ok\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/domains/example.com/logs/log%2F1");
}

TEST_F(Activity, OneEntryWithoutDestinationChecksCopyOrEvents) {
  server.on("GET", std::string(kLogs) + "/log_2")
      .reply(200, R"({"id":"log_2","kind":"outbound","subject":"Hi",
        "sender":{"email":"you@example.com"},"recipient":{"email":"bob@example.net"},
        "destination":null,"message_id":"","authentication":[],"stored_message":null})");

  CommandResult r = runCommand({"activity", "example.com", "log_2"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Log ID          log_2\n"
            "Date            -\n"
            "From            you@example.com\n"
            "To              bob@example.net\n"
            "Subject         Hi\n"
            "Type            outbound\n"
            "Message-ID      -\n"
            "\n"
            "DATE   STATUS   REMOTE SERVER   MESSAGE\n");
}

TEST_F(Activity, FailuresPrintNothingOnStandardOutput) {
  server.on("GET", kLogs).reply(422, R"({"detail":"The request has invalid fields.",
      "errors":[{"field":"limit","detail":"Use a whole number from 1 to 250."}]})");
  server.on("GET", std::string(kLogs) + "/log_1").reply(200, R"({"id":1})");
  server.on("GET", std::string(kLogs) + "/log_2").reply(200, "<html>");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole error, or its start when it ends in "..."
  };
  const Case cases[] = {
      {{"activity", "example.com", "--last", "251"},
       "Error: The request has invalid fields.\n  limit: Use a whole number from 1 to 250.\n"},
      {{"activity", "example.com", "log_1"}, "Error: failed to parse response: ..."},
      {{"activity", "example.com", "log_2", "-o", "json"}, "Error: failed to format output: ..."},
      {{"activity", "example.com", "log_3", "more"},
       "Error: accepts between 1 and 2 arg(s), received 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("...")) {
      EXPECT_THAT(r.err, ::testing::StartsWith(c.err.substr(0, c.err.size() - 3)));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // The argument count is checked before any request.
  EXPECT_EQ(server.requests().size(), 3u);
}

// Whoever sends email to a domain writes its subject, sender and the events' texts: in text mode
// their control characters and direction overrides reach the terminal only as visible escapes.
TEST_F(Activity, TextFromSendersIsShownTerminalSafe) {
  constexpr char kEntry[] = R"({"id":"log_1","created_at":"","kind":"inbound",
    "subject":"Pay \u001b[2Jnow\rOK \u202efdp.exe",
    "sender":{"email":"x\u001b]0;owned\u0007@mail.example"},
    "recipient":{"email":"hello@example.com"},"destination":null,
    "events":[{"created_at":"","status":"bounced","message":"550\rforged",
               "remote_host":"mx\u202e.example"}]})";
  server.on("GET", kLogs).reply(200, std::string(R"({"data":[)") + kEntry + "]}");
  server.on("GET", std::string(kLogs) + "/log_1").reply(200, kEntry);

  CommandResult list = runCommand({"activity", "example.com"});
  CommandResult full = runCommand({"activity", "example.com", "log_1"});

  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(
      list.out,
      "STATUS    TO                  VIA   FROM                           SUBJECT             "
      "               DATE   TYPE      ID\n"
      "bounced   hello@example.com   -     x\\x1b]0;owned\\a@mail.example   Pay "
      "\\x1b[2Jnow\\rOK \\u202efdp.exe   -      inbound   log_1\n");
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out,
            "Log ID          log_1\n"
            "Date            -\n"
            "From            x\\x1b]0;owned\\a@mail.example\n"
            "To              hello@example.com\n"
            "Subject         Pay \\x1b[2Jnow\\rOK \\u202efdp.exe\n"
            "Type            inbound\n"
            "Message-ID      -\n"
            "\n"
            "DATE   STATUS    REMOTE SERVER      MESSAGE\n"
            "-      bounced   mx\\u202e.example   550\\rforged\n");
}

// The cut to 40 characters counts the subject as shown: twelve escape characters show as 48, so
// the cell keeps the first 39 of those and "…" and its column stays as narrow as for any subject.
TEST_F(Activity, SubjectIsCutAfterItsControlCharactersAreShownAsEscapes) {
  std::string escapes;
  for (int i = 0; i < 12; ++i) escapes += "\\u001b";
  server.on("GET", kLogs)
      .reply(200, R"({"data":[{"id":"log_1","created_at":"","kind":"inbound","subject":")" +
                      escapes + R"(end","sender":{"email":"a@b.example"},)" +
                      R"("recipient":{"email":"c@example.com"},"events":[]}]})");

  CommandResult list = runCommand({"activity", "example.com"});

  EXPECT_EQ(list.status, 0) << list.err;
  std::string cut;
  for (int i = 0; i < 9; ++i) cut += "\\x1b";
  cut += "\\x1…";
  EXPECT_EQ(
      list.out,
      "STATUS   TO              VIA   FROM          SUBJECT                                    "
      "DATE   TYPE      ID\n"
      "-        c@example.com   -     a@b.example   " +
          cut + "   -      inbound   log_1\n");
}

TEST(ActivityPaths, DomainAndLogIdAreOnePathSegmentEach) {
  EXPECT_EQ(commands::latestLogsPath("example.com", "a+b c", 25),
            "/domains/example.com/logs?limit=25&query=a%2Bb+c");
  EXPECT_EQ(commands::logEntryPath("ex/ample.com", "../log_1?x"),
            "/domains/ex%2Fample.com/logs/..%2Flog_1%3Fx");
}

}  // namespace
}  // namespace odx::testing
