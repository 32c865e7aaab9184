// Reading a domain's activity log: newest first, the search, the limit, one entry in full.
#include <gtest/gtest.h>

#include "sandbox/logs.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Adds entries to example.com's log, oldest first, with the given subjects and senders.
void addEntries(RunningSandbox& sandbox,
                const std::vector<std::pair<std::string, std::string>>& subjectsAndSenders) {
  // The lambda works on the server's state directly, so log entries can be made without mail
  // traffic. The ASSERT inside returns from the lambda only; the calling test goes on and fails at
  // its own checks.
  sandbox.server().withState([&](State& state) {
    DomainRecord* domain = state.findDomain("example.com");
    ASSERT_NE(domain, nullptr);
    for (const auto& [subject, sender] : subjectsAndSenders) {
      LogRecord entry;
      entry.id = newLogId();
      // The sandbox's own clock, which a test can move forward, not the system's.
      entry.createdAt = sandbox.clock().now();
      entry.kind = "inbound";
      entry.subject = subject;
      // The name comes first and the address second, as the JSON in OneEntryInFull shows.
      entry.sender = {"", sender};
      entry.recipient = {"", "hello@example.com"};
      entry.messageId = newMessageId();
      // A new entry is made on each round because this one is moved from here.
      appendLog(state, *domain, std::move(entry));
    }
  });
}

std::vector<std::string> subjects(const Answer& answer) {
  std::vector<std::string> out;
  for (const auto& entry : answer.body["data"]) out.push_back(entry["subject"]);
  return out;
}

TEST(SandboxLogs, ListsNewestFirstFilteredAndLimited) {
  RunningSandbox sandbox;
  // Written oldest first, so the list below must show them in reverse.
  addEntries(sandbox, {{"Invoice 1", "billing@shop.example"},
                       {"Hello", "friend@mail.example"},
                       {"Your INVOICE 2", "billing@shop.example"},
                       {"Lunch?", "Billing@Shop.Example"}});

  EXPECT_EQ(subjects(sandbox.get("/v1/domains/example.com/logs")),
            (std::vector<std::string>{"Lunch?", "Your INVOICE 2", "Hello", "Invoice 1"}));
  // The search ignores case and looks in the subject: both "Your INVOICE 2" and "Invoice 1" match.
  EXPECT_EQ(subjects(sandbox.get("/v1/domains/example.com/logs?query=invoice")),
            (std::vector<std::string>{"Your INVOICE 2", "Invoice 1"}));
  EXPECT_EQ(subjects(sandbox.get("/v1/domains/example.com/logs?query=shop.example&limit=2")),
            (std::vector<std::string>{"Lunch?", "Your INVOICE 2"}));
  // A connected domain without entries has an empty list, while an unknown one gets 404. The
  // answer has no cursor fields, unlike the list of domains.
  EXPECT_EQ(sandbox.get("/v1/domains/example.net/logs").text, R"({"data":[]})");
  EXPECT_EQ(sandbox.get("/v1/domains/nope.example/logs").status, 404);
}

TEST(SandboxLogs, LimitOutsideOneTo250IsAFieldError) {
  RunningSandbox sandbox;
  // Two whole numbers just past the range, a negative one and two that aren't whole numbers. They
  // are refused with an error, not brought into the range.
  for (const char* limit : {"0", "251", "-1", "ten", "1.5"}) {
    SCOPED_TRACE(limit);
    Answer answer = sandbox.get(std::string("/v1/domains/example.com/logs?limit=") + limit);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.fields(), std::vector<std::string>{"limit"});
  }
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs?limit=250").status, 200);
}

TEST(SandboxLogs, OneEntryInFull) {
  RunningSandbox sandbox;
  std::string id;
  sandbox.server().withState([&](State& state) {
    LogRecord entry;
    entry.id = newLogId();
    // A fixed time, so the answer can be compared as a whole: 1790000000 seconds after the epoch
    // is 2026-09-21T14:13:20Z.
    entry.createdAt = Clock::time_point(std::chrono::seconds(1'790'000'000));
    entry.kind = "inbound";
    entry.subject = "Table for Friday";
    entry.sender = {"Ana", "ana@mail.example"};
    entry.recipient = {"", "hello@example.com"};
    entry.destination = LogAddress{"", "you@example.com"};
    entry.messageId = "<1@mail.example>";
    entry.authentication = {{"spf", "pass", "mail.example"}};
    // 72 hours on from createdAt gives the link_expires_at of 2026-09-24T14:13:20Z expected below.
    entry.stored =
        StoredCopy{"http://127.0.0.1/stored/x", entry.createdAt + std::chrono::hours(72)};
    entry.events = {{entry.createdAt, "delivered", "250 OK", "mx.example.com"}};
    // The id is read from what appendLog returns, because entry itself has been moved from. Relies
    // on the seeded example.com, as the pointer isn't checked.
    id = appendLog(state, *state.findDomain("example.com"), std::move(entry)).id;
  });
  EXPECT_TRUE(fitsPattern(id.substr(0, 4), "log_"));
  // The prefix log_ and 26 more characters.
  EXPECT_EQ(id.size(), 30u);

  Answer answer = sandbox.get("/v1/domains/example.com/logs/" + id);
  ASSERT_EQ(answer.status, 200) << answer.text;
  // Compares the whole parsed body, so a missing or an additional field fails while the order of
  // the keys doesn't matter. The id differs on each run and is spliced into the raw string.
  EXPECT_EQ(answer.body, nlohmann::json::parse(R"({
    "id": ")" + id + R"(", "created_at": "2026-09-21T14:13:20Z", "kind": "inbound",
    "subject": "Table for Friday",
    "sender": {"name": "Ana", "email": "ana@mail.example"},
    "recipient": {"name": "", "email": "hello@example.com"},
    "destination": {"name": "", "email": "you@example.com"},
    "message_id": "<1@mail.example>",
    "authentication": [{"method": "spf", "result": "pass", "domain": "mail.example"}],
    "stored_message": {"link": "http://127.0.0.1/stored/x", "link_expires_at": "2026-09-24T14:13:20Z"},
    "events": [{"created_at": "2026-09-21T14:13:20Z", "status": "delivered", "message": "250 OK",
                "remote_host": "mx.example.com"}]})"));

  Answer missing = sandbox.get("/v1/domains/example.com/logs/log_nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["detail"], "There is no log entry log_nope on example.com.");
}

}  // namespace
}  // namespace odx::sandbox::testing
