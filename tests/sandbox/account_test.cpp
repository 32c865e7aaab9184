// The account and its one-time dashboard links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// The default seed has a paid plan with a renewal date, Seed::Empty the free plan without a
// subscription.
TEST(SandboxAccount, SeedsGiveTheirPlans) {
  RunningSandbox demo;
  Answer paid = demo.get("/v1/account");
  ASSERT_EQ(paid.status, 200);
  const auto& account = paid.body["account"];
  EXPECT_EQ(account["email"], "you@example.com");
  EXPECT_EQ(account["plan"]["title"], "Pro");
  EXPECT_EQ(account["plan"]["cycle"], "yearly");
  EXPECT_EQ(account["plan"]["limits"],
            nlohmann::json::parse(R"({"domains":10,"aliases_per_domain":1000,
      "rules_per_domain":20,"forwards_a_month":20000,"sends_a_month":5000,"log_days":30})"));
  EXPECT_EQ(account["subscription"]["renews_at"], "2027-06-01T09:00:00Z");
  EXPECT_EQ(account["subscription"]["ends_at"], "");

  RunningSandbox empty(withSeed(Seed::Empty));
  // Compares the raw text, not parsed JSON, so the order of the fields is fixed too, and a date or
  // cycle that doesn't apply has to be an empty string, not null or a missing field.
  EXPECT_EQ(empty.get("/v1/account").text,
            R"({"account":{"email":"you@example.com","plan":{"title":"Free","cycle":"","limits":{)"
            R"("domains":1,"aliases_per_domain":10,"rules_per_domain":0,"forwards_a_month":200,)"
            R"("sends_a_month":0,"log_days":3}},"subscription":{"renews_at":"","ends_at":""}}})");
}

TEST(SandboxAccount, SignInLinksWorkOnceAndExpireInTenMinutes) {
  RunningSandbox sandbox;
  Answer link = sandbox.call("POST", "/v1/account/sign-in-links");
  ASSERT_EQ(link.status, 201);
  std::string url = link.body["url"];
  std::string origin = "http://127.0.0.1:" + std::to_string(sandbox.port());
  ASSERT_TRUE(url.starts_with(origin + "/sign-in/")) << url;
  // The sandbox runs on its own clock, which stands at 09:00:00 here, so ten minutes on is exactly
  // 09:10:00.
  EXPECT_EQ(link.body["expires_at"], "2026-06-01T09:10:00Z");

  // Made before the clock moves, so it expires at the same moment as the first link. It is kept
  // unused for the expiry check below.
  Answer other = sandbox.call("POST", "/v1/account/sign-in-links");
  EXPECT_NE(other.body["url"], url);

  // The page needs no API key: a browser opens it.
  std::string path = url.substr(origin.size());
  httplib::Client browser("127.0.0.1", sandbox.port());
  auto preview = browser.Head(path);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);  // a link preview doesn't use the link up
  Answer first = sandbox.call("GET", path, "", "");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.text.find("you@example.com"), std::string::npos);
  // A used token and one that never existed get the same 410, so the answer doesn't tell them
  // apart.
  EXPECT_EQ(sandbox.call("GET", path, "", "").status, 410);
  EXPECT_EQ(sandbox.call("GET", "/sign-in/made-up", "", "").status, 410);

  // Ten minutes on, the link not used has expired too.
  std::string otherPath = other.body["url"].get<std::string>().substr(origin.size());
  // After 599 seconds the link still opens, and at 600 it is gone: the moment in expires_at is
  // already too late. Asking with HEAD leaves the link unused, so the 410 that follows can only
  // come from its age.
  sandbox.clock().advance(std::chrono::minutes(10) - std::chrono::seconds(1));
  auto stillOpen = browser.Head(otherPath);
  ASSERT_TRUE(stillOpen);
  EXPECT_EQ(stillOpen->status, 200);
  sandbox.clock().advance(std::chrono::seconds(1));
  EXPECT_EQ(sandbox.call("GET", otherPath, "", "").status, 410);

  // Each line is written after its answer, so lines of quick requests may swap places.
  std::vector<std::string> log = sandbox.log(8);
  // Two POSTs, two HEADs and four GETs. Of the GETs one opened the page, and three got 410: the
  // used link, the made-up one and the expired one.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "HEAD /sign-in/(token) 200"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET /sign-in/(token) 200"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET /sign-in/(token) 410"), 3);
  for (const std::string& line : log) {
    // The first 9 characters are "/sign-in/", so what is looked for is the token alone.
    EXPECT_EQ(line.find(path.substr(9)), std::string::npos) << "the token is logged: " << line;
  }
}

}  // namespace
}  // namespace odx::sandbox::testing
