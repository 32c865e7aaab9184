#include "commands/account/plan.h"

#include <gtest/gtest.h>

#include "commands/account/account_answer.h"
#include "commands/run_command.h"

namespace odx::testing {
namespace {

using PlanCommand = APICommandTest;

TEST_F(PlanCommand, PrintsThePlanItsDatesAndLimits) {
  server.on("GET", "/account").reply(200, accountAnswer);
  CommandResult r = runCommand({"plan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Plan            Pro (yearly)\n"
            "Renews on       2027-03-01\n"
            "Account         you@example.com\n"
            "\n"
            "Domains         10\n"
            "Aliases         5 per domain\n"
            "Rules           none\n"
            "Forwarded       20000 a month\n"
            "Sent            5000 a month\n"
            "Log history     90 days\n");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/account");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + testKey);
}

// A setting the session cannot use fails the command before any request, with the reason, for
// a command that opens its session with the saved key and for key save, which checks a key.
TEST_F(PlanCommand, AnUnusableSettingFailsBeforeAnyRequest) {
  environment.set("ODX_CONNECT_TIMEOUT", "soon");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plan"}, std::vector<std::string>{"key", "save"}}) {
    SCOPED_TRACE(args[0]);
    CommandResult r = runCommand(args, "odx_live_pasted_key\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(
        "Error: ODX_CONNECT_TIMEOUT is \"soon\", not a whole number of seconds from 1 to 86400\n"))
        << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PlanCommand, AnEndDateWinsAndNoDatesMeansNoLine) {
  server.on("GET", "/account")
      .reply(200, R"({"account":{"email":"a@b.c","plan":{"title":"Free"},
        "subscription":{"renews_at":"2027-03-01T10:00:00Z","ends_at":"2027-01-31T23:00:00Z"}}})")
      .reply(200, R"({"account":{"email":"a@b.c","plan":{"title":"Free","cycle":null}}})");
  CommandResult ends = runCommand({"plan"});
  EXPECT_TRUE(ends.out.starts_with("Plan            Free\nEnds on         2027-01-31\nAccount "))
      << ends.out;
  CommandResult none = runCommand({"plan"});
  EXPECT_TRUE(
      none.out.starts_with("Plan            Free\nAccount         a@b.c\n\n"
                           "Domains         none\n"))
      << none.out;
}

TEST_F(PlanCommand, JSONModePrintsTheWholeAnswer) {
  server.on("GET", "/account").reply(200, R"({"account":{"plan":{"title":"Pro"},"email":"x"}})");
  CommandResult r = runCommand({"plan", "-ojson"});
  EXPECT_EQ(r.out,
            "{\n  \"account\": {\n    \"plan\": {\n      \"title\": \"Pro\"\n    },\n"
            "    \"email\": \"x\"\n  }\n}\n");
}

TEST_F(PlanCommand, FailuresPrintOneErrorLineAndNothingElse) {
  struct Case {
    testlib::Reply reply;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{200, R"({"account":{"email":7}})", {}, {}},
       {"plan", "-o", "json"},
       "Error: failed to parse response: json: cannot unmarshal number into field Account.email "
       "of type string\n"},
      {{502, "<html><body>Bad gateway</body></html>", {{"Content-Type", "text/html"}}, {}},
       {"plan"},
       "Error: The API answered 502 Bad Gateway.\n"},
      {{429, R"({"detail":"Slow down."})", {{"Retry-After", "61"}}, {}},
       {"plan"},
       "Error: Slow down.\n"},
      {{422, R"({"detail":"Bad.","errors":[{"field":"a","detail":"is wrong"}]})", {}, {}},
       {"plan"},
       "Error: Bad.\n  a: is wrong\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    server.on("GET", "/account").reply(c.reply);
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(PlanCommand, ATransportFailureIsReportedAsARequestFailure) {
  environment.set("ODX_API_URL", "http://127.0.0.1:1/v1");
  CommandResult r = runCommand({"plan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: request failed: ")) << r.err;
}

TEST(LimitText, NoneForZeroElseNumberAndUnit) {
  EXPECT_EQ(commands::limitText(0, " per domain"), "none");
  EXPECT_EQ(commands::limitText(5, " per domain"), "5 per domain");
  EXPECT_EQ(commands::limitText(90, " days"), "90 days");
  EXPECT_EQ(commands::limitText(-1, ""), "-1");
}

}  // namespace
}  // namespace odx::testing
