// Connecting, reading, changing and disconnecting domains, and the plan's limits on them.
#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// The type is checked first because get<std::string>() throws on a value that isn't a string. A
// null or a number thus makes the check false instead of ending the test with an exception.
bool isUtcTime(const nlohmann::json& value) {
  return value.is_string() && fitsPattern(value.get<std::string>(), "9999-99-99T99:99:99Z");
}

TEST(SandboxDomains, ConnectGivesTheNewDomainAndItsCatchAll) {
  RunningSandbox sandbox;
  // The name goes in with mixed case and must come back in lower case, the form in which the later
  // lookups and the list show it.
  Answer created = sandbox.post(
      "/v1/domains", {{"domain", "Shop.Example.COM"}, {"notification_email", "ops@example.com"}});
  ASSERT_EQ(created.status, 201) << created.text;
  // A reference into created.body, so created must outlive it. Being const, it may only be asked
  // for keys that exist, which is why the status is asserted first.
  const auto& domain = created.body["domain"];
  EXPECT_EQ(domain["domain"], "shop.example.com");
  EXPECT_EQ(domain["receiving_ready"], false);
  EXPECT_EQ(domain["sending_ready"], false);
  EXPECT_EQ(domain["notification_email"], "ops@example.com");
  // A domain that isn't being removed has an empty string here; null would not compare equal to
  // it.
  EXPECT_EQ(domain["removal_at"], "");
  EXPECT_TRUE(isUtcTime(domain["created_at"])) << domain["created_at"];

  // Names are found without case, and the catch-all forwards to the account's address.
  Answer aliases = sandbox.get("/v1/domains/SHOP.example.com/aliases");
  // ASSERT rather than EXPECT, because the next lines read element 0.
  ASSERT_EQ(aliases.body["data"].size(), 1u);
  EXPECT_EQ(aliases.body["data"][0]["alias"], "*");
  EXPECT_EQ(aliases.body["data"][0]["destinations"],
            nlohmann::json::parse(R"([{"type":"email","address":"you@example.com"}])"));

  // Without catch_all set to false a catch-all is added, as for shop.example.com above, and the
  // count below would be 1.
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "bare.example"}, {"catch_all", false}}).status,
            201);
  EXPECT_EQ(sandbox.get("/v1/domains/bare.example/aliases/count").body["total"], 0);

  // The list shows new domains after the seeded ones.
  Answer list = sandbox.get("/v1/domains?limit=250");
  // Four seeded domains and the two connected here make six, so the new ones are at index 4 and 5.
  // A change to the demo seed moves these numbers. The limit of 250 keeps the list on one page.
  ASSERT_EQ(list.body["data"].size(), 6u);
  EXPECT_EQ(list.body["data"][4]["domain"], "shop.example.com");
  EXPECT_EQ(list.body["data"][5]["domain"], "bare.example");
}

TEST(SandboxDomains, DuplicatesConflictWhateverTheCase) {
  RunningSandbox sandbox;
  // Relies on the demo seed, which has example.com already. The refusal names the domain in lower
  // case, not as it was sent.
  Answer again = sandbox.post("/v1/domains", {{"domain", "EXAMPLE.com"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["code"], "already_exists");
  EXPECT_EQ(again.body["detail"], "example.com is already connected.");
}

TEST(SandboxDomains, NamesAreValidated) {
  // The cases share one sandbox, and an accepted name stays connected. Each accepted name must
  // therefore differ from the others and from the seeded domains, or it would get 409 instead of
  // 201.
  RunningSandbox sandbox;
  std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
  // name accepted. One more letter gives a last label of 62, still within its own limit, so only
  // the rule on the whole length can refuse that name.
  std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(long253.size(), 253u);
  struct Case {
    std::string name;
    std::string detail;  // empty: accepted
  };
  // The refused names mostly sit just past a boundary: a label of 64 characters, an empty label at
  // the start, in the middle or at the end, a hyphen on either edge. A trailing dot counts as an
  // empty last label, so the fully qualified form "example." is refused too.
  std::vector<Case> cases = {
      {"", "Give the domain name, such as example.com."},
      {"localhost", "A domain name has at least one dot, such as example.com."},
      {"under_score.example",
       "A domain name holds only letters, digits, hyphens and dots, such as example.com."},
      {"sp ace.example",
       "A domain name holds only letters, digits, hyphens and dots, such as example.com."},
      {"a..example", "Each part between dots is 1 to 63 characters long."},
      {".example", "Each part between dots is 1 to 63 characters long."},
      {"example.", "Each part between dots is 1 to 63 characters long."},
      {label63 + "a.example", "Each part between dots is 1 to 63 characters long."},
      {"-a.example", "A part between dots doesn't begin or end with a hyphen."},
      {"a-.example", "A part between dots doesn't begin or end with a hyphen."},
      {long253 + "b", "A domain name is at most 253 characters long."},
      {"xn--bcher-kva.example", ""},
      {label63 + ".example", ""},
      {long253, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = sandbox.post("/v1/domains", {{"domain", c.name}});
    if (c.detail.empty()) {
      EXPECT_EQ(answer.status, 201) << answer.text;
      continue;
    }
    EXPECT_EQ(answer.status, 422);
    // Stops before errors[0] is read from an answer that blames another field. An ASSERT ends the
    // whole test, so the remaining cases don't run after it.
    ASSERT_EQ(answer.fields(), std::vector<std::string>{"domain"});
    EXPECT_EQ(answer.body["errors"][0]["detail"], c.detail);
  }
  // A missing domain and a bad address are reported together in one answer, not one at a time.
  Answer missing = sandbox.post("/v1/domains", {{"notification_email", "not-an-address"}});
  EXPECT_EQ(missing.fields(), (std::vector<std::string>{"domain", "notification_email"}));
}

TEST(SandboxDomains, SettingsChangeOnlyWhatIsSent) {
  RunningSandbox sandbox;
  Answer changed = sandbox.put("/v1/domains/example.com",
                               {{"mx_strict", true}, {"whitelabel", "Mail.Example.com"}});
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.body["domain"]["mx_strict"], true);
  EXPECT_EQ(changed.body["domain"]["whitelabel"], "mail.example.com");
  // This address comes from the seed and wasn't in the request, so a field left out keeps its
  // value.
  EXPECT_EQ(changed.body["domain"]["notification_email"], "alerts@example.com");

  // Sending an empty string clears a field, unlike leaving it out. The mx_strict set by the first
  // request must survive this second one.
  Answer cleared = sandbox.put("/v1/domains/example.com", {{"notification_email", ""}});
  EXPECT_EQ(cleared.body["domain"]["notification_email"], "");
  EXPECT_EQ(sandbox.get("/v1/domains/example.com").body["domain"]["mx_strict"], true);

  // A change with one bad value changes nothing.
  Answer bad = sandbox.put("/v1/domains/example.com", {{"mx_strict", false}, {"whitelabel", "no"}});
  // The valid mx_strict comes with a whitelabel that has no dot. It must not be applied, so the
  // values have to be checked before the first one is stored.
  EXPECT_EQ(bad.fields(), std::vector<std::string>{"whitelabel"});
  EXPECT_EQ(sandbox.get("/v1/domains/example.com").body["domain"]["mx_strict"], true);

  EXPECT_EQ(sandbox.put("/v1/domains/nope.example", {{"mx_strict", true}}).status, 404);
}

TEST(SandboxDomains, DisconnectRemovesTheDomainAndItsAliases) {
  RunningSandbox sandbox;
  EXPECT_EQ(sandbox.del("/v1/domains/Example.com").status, 204);
  EXPECT_EQ(sandbox.get("/v1/domains/example.com").status, 404);
  // The aliases of a removed domain answer 404, not an empty list.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/aliases").status, 404);
  // Disconnecting isn't idempotent in its status: the second attempt finds nothing and gets 404.
  EXPECT_EQ(sandbox.del("/v1/domains/example.com").status, 404);
  // Connected again, it starts afresh.
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "example.com"}}).status, 201);
  // The one alias is the new catch-all. The five seeded aliases, counted in CountsAnswerTotals,
  // don't come back with the name.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/aliases/count").body["total"], 1);
}

TEST(SandboxDomains, CountsAnswerTotals) {
  RunningSandbox sandbox;
  // Comparing the text instead of the parsed body pins the exact bytes, so an added field or a
  // space fails the test.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/aliases/count").text, R"({"total":5})");
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/rules/count").text, R"({"total":3})");
  EXPECT_EQ(sandbox.get("/v1/domains/nope.example/rules/count").status, 404);
}

TEST(SandboxPlanLimits, TheFreePlanAllowsOneDomainAndTenAliases) {
  // The empty seed gives an account on the free plan with no domains, so the first connection
  // below uses up its allowance of one.
  RunningSandbox sandbox(withSeed(Seed::Empty));
  EXPECT_EQ(sandbox.get("/v1/domains").text, R"({"data":[],"next_cursor":"","has_more":false})");
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "first.example"}}).status, 201);

  Answer second = sandbox.post("/v1/domains", {{"domain", "second.example"}});
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.body["code"], "plan_limit");
  EXPECT_EQ(second.body["detail"], "Your plan allows 1 domain; disconnect one or upgrade.");

  // The catch-all is the first of the ten aliases.
  for (int i = 1; i < 10; ++i) {
    // The extra pair of braces matters: the inner pairs form one object, and the braces round it
    // make destinations an array of one.
    nlohmann::json alias = {
        {"alias", "a" + std::to_string(i)},
        {"destinations", {{{"type", "email"}, {"address", "you@example.com"}}}}};
    // The loop adds a1 to a9, which with the catch-all makes ten, so each of these must still
    // succeed.
    ASSERT_EQ(sandbox.post("/v1/domains/first.example/aliases", alias).status, 201) << i;
  }
  Answer eleventh = sandbox.post(
      "/v1/domains/first.example/aliases",
      {{"alias", "more"}, {"destinations", {{{"type", "email"}, {"address", "you@example.com"}}}}});
  EXPECT_EQ(eleventh.status, 403);
  EXPECT_EQ(eleventh.body["detail"], "Your plan allows 10 aliases per domain.");

  // Record domains need a paid plan, when connecting and in the settings.
  ASSERT_EQ(sandbox.del("/v1/domains/first.example").status, 204);
  // The delete above frees the plan's only place. Without it the 403 here could come from the
  // number of domains instead of the whitelabel, since both carry the code plan_limit.
  Answer whitelabel =
      sandbox.post("/v1/domains", {{"domain", "w.example"}, {"whitelabel", "mail.w.example"}});
  EXPECT_EQ(whitelabel.status, 403);
  EXPECT_EQ(whitelabel.body["code"], "plan_limit");
  // The refused request left nothing behind: the same name connects now without a conflict.
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "w.example"}}).status, 201);
  EXPECT_EQ(sandbox.put("/v1/domains/w.example", {{"whitelabel", "mail.w.example"}}).status, 403);
  // An empty whitelabel asks for no paid feature, so the free plan accepts it.
  EXPECT_EQ(sandbox.put("/v1/domains/w.example", {{"whitelabel", ""}}).status, 200);
}

}  // namespace
}  // namespace odx::sandbox::testing
