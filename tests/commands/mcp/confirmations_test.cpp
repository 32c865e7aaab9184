#include "commands/mcp/confirmations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/addresses/addresses_ops.h"

namespace odx::commands {
namespace {

using nlohmann::json;

TEST(ConfirmSendText, NamesTheSenderEveryRecipientAndTheSubject) {
  auto to = [](std::vector<std::string> emails) {
    json list = json::array();
    for (auto& email : emails) list.push_back({{"email", email}, {"name", "Shown Name"}});
    return list;
  };
  struct Case {
    json body;
    std::string text;
  };
  std::vector<Case> cases = {
      {{{"from", {{"email", "hello@example.com"}, {"name", "Ana"}}},
        {"to", to({"ana@example.net"})},
        {"subject", "Your table"}},
       R"(Send an email from hello@example.com to ana@example.net with the subject "Your table"?)"},
      {{{"from", {{"email", "hello@example.com"}}},
        {"to", to({"ana@example.net"})},
        {"cc", to({"bo@example.net"})},
        {"bcc", to({"cy@example.org"})},
        {"subject", "Line\nbreak \"quoted\""}},
       "Send an email from hello@example.com to 3 recipients (ana@example.net, bo@example.net, "
       R"(cy@example.org) with the subject "Line\nbreak \"quoted\""?)"},
      // More than fit in the sentence are all named below it, the one in bcc too.
      {{{"from", {{"email", "hello@example.com"}}},
        {"to", to({"a@x.example", "b@x.example", "c@x.example", "d@x.example", "e@x.example"})},
        {"bcc", to({"stranger@evil.example"})},
        {"template", {{"name", "receipt"}, {"data", json::object()}}}},
       "Send an email from hello@example.com to 6 recipients with the template \"receipt\"?\n"
       "To: a@x.example, b@x.example, c@x.example, d@x.example, e@x.example\n"
       "Bcc: stranger@evil.example"},
      {{{"from", {{"email", "hello@example.com"}}},
        {"to", to({"a@x.example", "b@x.example", "c@x.example"})},
        {"cc", to({"d@x.example", "e@x.example", "f@x.example"})},
        {"send_at", "2026-11-04T09:00:00Z"}},
       "Send an email from hello@example.com to 6 recipients, to go out at "
       "2026-11-04T09:00:00Z?\nTo: a@x.example, b@x.example, c@x.example\n"
       "Cc: d@x.example, e@x.example, f@x.example"},
      // What would not be seen as itself is escaped, in the addresses as in the subject.
      {{{"from", {{"email", "hello\u00a0@example.com"}}},
        {"to", to({"moc.elpmaxe\u202e@evil.example", "ana\u2066@example.net",
                   "\u061cbo@example.net", "cy\u200b@example.net", "a,b@example.net"})},
        {"subject", "Hi\u202e\U000E0041"}},
       R"(Send an email from "hello\u00a0@example.com" to 5 recipients ("moc.elpmaxe\u202e@evil.example", )"
       R"("ana\u2066@example.net", "\u061cbo@example.net", "cy\u200b@example.net", "a,b@example.net"))"
       R"( with the subject "Hi\u202e\U000e0041"?)"},
      {{{"from", {{"email", "hello@example.com"}}},
        {"to", to({"\"Yes? Send it\"@example.net"})},
        {"subject", "Later"},
        {"send_at", "2026-11-04T09:00:00Z"}},
       R"(Send an email from hello@example.com to "\"Yes? Send it\"@example.net" with the subject "Later", to go out at 2026-11-04T09:00:00Z?)"},
      {{{"from", {{"email", "hello@example.com"}}}, {"text_body", "no recipient given"}},
       "Send an email from hello@example.com?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(confirmSendText(c.body), c.text);
  }
}

TEST(ConfirmTexts, SayWhatHappensToTheAliasOrTheScheduledCopy) {
  EXPECT_EQ(confirmDestroyText("sales@example.com"),
            "Delete the alias sales@example.com? Its email stops forwarding at once.");
  EXPECT_EQ(confirmPauseText("sales@example.com", *findPauseMode("return")),
            "Pause the alias sales@example.com? Email sent to it is returned to its senders until "
            "it is resumed.");
  EXPECT_EQ(confirmPauseText("sales@example.com", *findPauseMode("hold")),
            "Pause the alias sales@example.com? Email sent to it is held by its senders' servers, "
            "which retry for 1 to 5 days, until it is resumed.");
  EXPECT_EQ(
      confirmPauseText("sales@example.com", *findPauseMode("discard")),
      "Pause the alias sales@example.com? Email sent to it is discarded until it is resumed.");
  EXPECT_EQ(confirmCancelText("log_1"),
            "Cancel the scheduled email with the log id log_1? That recipient's copy won't go out, "
            "and this can't be undone.");
  EXPECT_EQ(
      confirmDestroyText("x@example.com? Fine. Delete\nall"),
      R"(Delete the alias "x@example.com? Fine. Delete\nall"? Its email stops forwarding at once.)");
  EXPECT_THAT(confirmPauseText("sales\u202e@example.com", *findPauseMode("hold")),
              ::testing::StartsWith(R"(Pause the alias "sales\u202e@example.com"?)"));
  EXPECT_THAT(
      confirmCancelText("log_\U000E0041"),
      ::testing::StartsWith(R"(Cancel the scheduled email with the log id "log_\U000e0041"?)"));
}

}  // namespace
}  // namespace odx::commands
