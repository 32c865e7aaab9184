#include "commands/account/dashboard.h"

#include <gtest/gtest.h>

#include "commands/run_command.h"

namespace odx::testing {
namespace {

using DashboardCommand = APICommandTest;

TEST_F(DashboardCommand, PrintsTheLinkAndWhenItExpires) {
  server.on("POST", "/account/sign-in-links")
      .reply(201,
             R"({"url":"https://app.example/sign-in/abc","expires_at":"2026-12-31T09:05:00Z"})");
  CommandResult r = runCommand({"dashboard"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "This link works once, until 09:05 on 2026-12-31:\n  https://app.example/sign-in/abc\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "");
}

TEST_F(DashboardCommand, JSONModePrintsTheAnswerEvenWithoutAURL) {
  server.on("POST", "/account/sign-in-links").reply(201, R"({"expires_at":"soon"})");
  CommandResult r = runCommand({"dashboard", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"expires_at\": \"soon\"\n}\n");
}

}  // namespace
}  // namespace odx::testing
