#include "commands/mcp/guards.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/quote.h"

namespace odx::commands {
namespace {

using nlohmann::json;

// A call whose client answers every question the same way, and remembers what it was asked.
class ScriptedCall : public mcp::ToolCall {
 public:
  explicit ScriptedCall(std::optional<Result<mcp::UserAnswer>> answer) : answer_(answer) {}
  const json& arguments() const override { return arguments_; }
  bool canAskUser() const override { return answer_.has_value(); }
  Result<mcp::UserAnswer> askUser(const std::string& message) override {
    asked.push_back(message);
    return *answer_;
  }
  std::vector<std::string> asked;

 private:
  json arguments_ = json::object();
  std::optional<Result<mcp::UserAnswer>> answer_;
};

std::vector<AllowPattern> patterns(const std::vector<std::string>& texts, bool urls) {
  std::vector<AllowPattern> all;
  for (const auto& text : texts) all.push_back(*parseAllowPattern(text, urls));
  return all;
}

TEST(GuardedCall, ConfirmsOnlyWhatTheUserAccepts) {
  struct Case {
    std::string name;
    std::optional<Result<mcp::UserAnswer>> answer;  // nullopt: the client cannot ask
    std::string error;                              // empty: it goes ahead
    Decision decision;
  };
  std::vector<Case> cases = {
      {"accepted", mcp::UserAnswer::accepted, "", Decision::confirmed},
      {"declined", mcp::UserAnswer::declined, "The user declined, so nothing was done.",
       Decision::declined},
      {"dismissed", mcp::UserAnswer::cancelled, "The user declined, so nothing was done.",
       Decision::declined},
      {"no elicitation", std::nullopt,
       "The user must confirm this (--confirm), which needs a client that can show them a form "
       "(MCP elicitation); this client can't, so nothing was done.",
       Decision::refused},
      {"asking failed", fail("the connection to the client ended"),
       "Couldn't ask the user to confirm (the connection to the client ended), so nothing was "
       "done.",
       Decision::refused},
  };
  MCPGuards guards{.confirm = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCall client(c.answer);
    GuardedCall call(guards, client);
    auto confirmed = call.confirm("Delete the alias sales@example.com?");
    EXPECT_EQ(confirmed ? "" : confirmed.error().text(), c.error);
    EXPECT_EQ(call.decision(), c.decision);
    EXPECT_EQ(client.asked.size(), c.answer ? 1u : 0u);
  }

  // Without --confirm nobody is asked.
  ScriptedCall client(mcp::UserAnswer::declined);
  const MCPGuards none;
  GuardedCall call(none, client);
  EXPECT_TRUE(call.confirm("Send?"));
  EXPECT_EQ(call.decision(), Decision::allowed);
  EXPECT_TRUE(client.asked.empty());
}

TEST(GuardedCall, RefusesTheFirstRecipientOrDestinationOutsideTheAllowlist) {
  MCPGuards guards{
      .recipients = patterns({"ana@example.com", "@*.example.net"}, false),
      .destinations = patterns({"@example.com", "https://hooks.example.com/in"}, true)};
  ScriptedCall client(std::nullopt);
  json body = {{"from", {{"email", "hello@example.com"}}},
               {"to", {{{"email", "ana@example.com"}}, {{"email", "bo@mail.example.net"}}}},
               {"cc", {{{"email", "cy@example.net"}}}}};
  GuardedCall allowed(guards, client);
  EXPECT_TRUE(allowed.checkRecipients(body));
  EXPECT_TRUE(allowed.checkDestinations(
      {{"email", "team@Example.COM"}, {"webhook", "https://hooks.example.com/in/7"}}));
  EXPECT_EQ(allowed.decision(), Decision::allowed);

  body["bcc"] = {{{"email", "x@evil.example"}}, {{"email", "y@evil.example"}}};
  GuardedCall send(guards, client);
  auto refused = send.checkRecipients(body);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The recipient \"x@evil.example\" isn't allowed (--allow-recipients "
            "ana@example.com,@*.example.net), so nothing was sent.");
  EXPECT_EQ(send.decision(), Decision::refused);

  GuardedCall alias(guards, client);
  // A webhook is held by URL prefixes only, and the email type by address patterns only.
  refused = alias.checkDestinations(
      {{"email", "team@example.com"}, {"webhook", "https://example.com/hook"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The destination \"https://example.com/hook\" isn't allowed (--allow-destinations "
            "@example.com,https://hooks.example.com/in), so nothing was changed.");

  // What may be read as more than one address, or as a webhook, matches no pattern: the part
  // after the last "@" would pass for the domain.
  for (std::string address :
       {"bob@evil.example@example.com", "bob@evil.example,x@example.com",
        "bob@evil.example(x)@example.com", "HTTPS://evil.example/x@example.com",
        "Bob <bob@evil.example>, x@example.com", "\"bob@evil.example\"@example.com",
        "bob@evil.example @example.com", "bob@[192.0.2.1]", "bob@example.com."}) {
    SCOPED_TRACE(address);
    GuardedCall many(guards, client);
    refused = many.checkDestinations({{"email", address}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "The destination " + quote(address) +
                  " isn't allowed (--allow-destinations @example.com,https://hooks.example.com/in)"
                  ": it is not one plain email address, so nothing was changed.");
  }
  GuardedCall dots(guards, client);
  refused = dots.checkDestinations({{"webhook", "https://hooks.example.com/in/%2e%2e/inbox"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The destination \"https://hooks.example.com/in/%2e%2e/inbox\" isn't allowed "
            "(--allow-destinations @example.com,https://hooks.example.com/in): its path has . or "
            ".. segments, which lead to another path, so nothing was changed.");

  MCPGuards none{.recipients = std::vector<AllowPattern>{}};
  GuardedCall nobody(none, client);
  refused = nobody.checkRecipients({{"to", {{{"email", "ana@example.com"}}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The recipient \"ana@example.com\" isn't allowed (--allow-recipients \"\"), so nothing "
            "was sent.");
  // Destinations are not held when only recipients are.
  EXPECT_TRUE(nobody.checkDestinations({{"email", "x@evil.example"}}));
}

TEST(MCPGuards, TheInstructionsLineSaysWhichGuardsAreOn) {
  EXPECT_EQ(MCPGuards{}.instructionsLine(), "");
  EXPECT_EQ(MCPGuards{.auditLog = nullptr}.instructionsLine(), "");
  MCPGuards all{.recipients = patterns({"ana@example.com", "@example.net"}, false),
                .destinations = std::vector<AllowPattern>{},
                .confirm = true};
  EXPECT_EQ(all.instructionsLine(),
            "Guards are on: send reaches only recipients matching ana@example.com, @example.net; "
            "aliases may forward to no destination; the user confirms each pause, delete, send and "
            "cancel in a form the client shows. A call a guard refuses fails the same way again, "
            "so tell the user rather than retry.");
}

}  // namespace
}  // namespace odx::commands
