// Creating, changing, pausing and deleting aliases.
#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

nlohmann::json emailDestination(const std::string& address) {
  return {{"type", "email"}, {"address", address}};
}
// The URL goes into the same "address" field as an email address does; only the type tells them
// apart.
nlohmann::json webhookDestination(const std::string& url) {
  return {{"type", "webhook"}, {"address", url}};
}

// Finds an alias by its exact spelling among the first 250 of the domain. When there is none, it
// records a failure and returns 0 without ending the test, so the checks that use the id may then
// fail as well.
int64_t idOf(const RunningSandbox& sandbox, const std::string& domain, const std::string& name) {
  Answer list = sandbox.get("/v1/domains/" + domain + "/aliases?limit=250");
  for (const auto& a : list.body["data"]) {
    if (a["alias"] == name) return a["id"];
  }
  ADD_FAILURE() << name << " is not on " << domain;
  return 0;
}

TEST(SandboxAliases, CreateAnswersTheWholeAlias) {
  RunningSandbox sandbox;
  // Leaves out "enabled" and "reply_from_alias", so the checks below also fix their defaults: true
  // and false.
  Answer created = sandbox.post(
      "/v1/domains/example.net/aliases",
      {{"alias", "Support"},
       {"destinations",
        {emailDestination("a@b.example"), webhookDestination("http://hooks.example/in")}},
       {"important_only", true}});
  ASSERT_EQ(created.status, 201) << created.text;
  const auto& alias = created.body["alias"];
  EXPECT_TRUE(alias["id"].is_number_integer());
  EXPECT_EQ(alias["alias"], "Support");
  EXPECT_EQ(alias["destinations"],
            nlohmann::json::array(
                {emailDestination("a@b.example"), webhookDestination("http://hooks.example/in")}));
  EXPECT_EQ(alias["enabled"], true);
  EXPECT_EQ(alias["important_only"], true);
  EXPECT_EQ(alias["reply_from_alias"], false);
  // The demo data already has one alias on example.net, so the new one makes two.
  EXPECT_EQ(sandbox.get("/v1/domains/example.net/aliases/count").body["total"], 2);

  // Names are compared without regard to case but kept as they were typed: SUPPORT clashes with
  // Support, and the message shows the stored spelling.
  Answer duplicate =
      sandbox.post("/v1/domains/example.net/aliases",
                   {{"alias", "SUPPORT"}, {"destinations", {emailDestination("c@d.example")}}});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.body["detail"], "Support@example.net already exists.");

  // The body is a valid one, so the 404 is down to the domain alone.
  EXPECT_EQ(sandbox
                .post("/v1/domains/nope.example/aliases",
                      {{"alias", "x"}, {"destinations", {emailDestination("c@d.example")}}})
                .status,
            404);
}

TEST(SandboxAliases, InvalidAliasesGetFieldErrors) {
  RunningSandbox sandbox;
  // A body and the complete list of fields its answer must complain about, in order.
  struct Case {
    nlohmann::json body;
    std::vector<std::string> fields;
  };
  // A fault is placed as exactly as it can be: destinations as a whole when the list is missing or
  // empty, destinations[0] when an entry is no object, and destinations[0].type or .address when
  // one of its fields is wrong. Indexes count from 0, so a good first entry followed by a bad
  // second one reports destinations[1].address only.
  std::vector<Case> cases = {
      {{{"alias", "x"}}, {"destinations"}},
      {{{"alias", "x"}, {"destinations", nlohmann::json::array()}}, {"destinations"}},
      {{{"destinations", {emailDestination("a@b.example")}}}, {"alias"}},
      {{{"alias", "a b"}, {"destinations", {emailDestination("a@b.example")}}}, {"alias"}},
      {{{"alias", "x@example.net"}, {"destinations", {emailDestination("a@b.example")}}},
       {"alias"}},
      {{{"alias", ".x"}, {"destinations", {emailDestination("a@b.example")}}}, {"alias"}},
      {{{"alias", "x"}, {"destinations", {emailDestination("no-at-sign")}}},
       {"destinations[0].address"}},
      {{{"alias", "x"},
        {"destinations", {emailDestination("a@b.example"), emailDestination("@b.example")}}},
       {"destinations[1].address"}},
      {{{"alias", "x"}, {"destinations", {webhookDestination("ftp://files.example/")}}},
       {"destinations[0].address"}},
      {{{"alias", "x"}, {"destinations", {webhookDestination("https://")}}},
       {"destinations[0].address"}},
      {{{"alias", "x"}, {"destinations", {{{"type", "sms"}, {"address", "+1"}}}}},
       {"destinations[0].type"}},
      {{{"alias", "x"}, {"destinations", {{{"address", "a@b.example"}}}}},
       {"destinations[0].type"}},
      {{{"alias", "x"}, {"destinations", {"a@b.example"}}}, {"destinations[0]"}},
      {{{"alias", "x"}, {"destinations", {{{"type", 1}, {"address", "a@b.example"}}}}},
       {"destinations[0].type"}},
      {{{"alias", "x"},
        {"destinations", {emailDestination("a@b.example")}},
        {"important_only", "yes"}},
       {"important_only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = sandbox.post("/v1/domains/example.net/aliases", c.body);
    EXPECT_EQ(answer.status, 422);
    // The whole list is compared, so an additional error fails the case just as a missing one
    // does.
    EXPECT_EQ(answer.fields(), c.fields);
  }
  // Still the single alias of the demo data: none of the refused bodies created anything.
  EXPECT_EQ(sandbox.get("/v1/domains/example.net/aliases/count").body["total"], 1);
}

TEST(SandboxAliases, EditPauseResumeAndDelete) {
  RunningSandbox sandbox;
  std::string path =
      "/v1/domains/example.com/aliases/" + std::to_string(idOf(sandbox, "example.com", "hello"));

  // The list of destinations is replaced as a whole, not added to. "enabled" isn't sent, and the
  // check below expects it to stay true: a field left out keeps its value.
  Answer edited =
      sandbox.put(path, {{"destinations", {webhookDestination("https://hooks.example/mail")}},
                         {"reply_from_alias", true}});
  ASSERT_EQ(edited.status, 200) << edited.text;
  EXPECT_EQ(edited.body["alias"]["destinations"],
            nlohmann::json::array({webhookDestination("https://hooks.example/mail")}));
  EXPECT_EQ(edited.body["alias"]["reply_from_alias"], true);
  EXPECT_EQ(edited.body["alias"]["enabled"], true);

  // The alias isn't resumed between rounds, so the second and third change the mode of an alias
  // that is already paused. The round with "drop" has to stay last, since the check after resuming
  // expects that mode.
  for (std::string handling : {"bounce", "defer", "drop"}) {
    Answer paused = sandbox.put(path, {{"enabled", false}, {"paused_handling", handling}});
    EXPECT_EQ(paused.body["alias"]["enabled"], false);
    EXPECT_EQ(paused.body["alias"]["paused_handling"], handling);
  }
  // Resuming keeps the pause mode for the next pause.
  Answer resumed = sandbox.put(path, {{"enabled", true}});
  EXPECT_EQ(resumed.body["alias"]["enabled"], true);
  EXPECT_EQ(resumed.body["alias"]["paused_handling"], "drop");

  // A change with one bad value changes nothing.
  Answer bad = sandbox.put(path, {{"enabled", false}, {"paused_handling", "hold"}});
  // "enabled": false is valid by itself. Had it been applied before "paused_handling" was refused,
  // the empty change below would answer false.
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.fields(), std::vector<std::string>{"paused_handling"});
  Answer empty = sandbox.put(path, {{"destinations", nlohmann::json::array()}});
  EXPECT_EQ(empty.fields(), std::vector<std::string>{"destinations"});
  // An empty object is a valid change that alters nothing, which makes it a way to read the alias
  // back.
  EXPECT_EQ(sandbox.put(path, nlohmann::json::object()).body["alias"]["enabled"], true);

  EXPECT_EQ(sandbox.del(path).status, 204);
  // Once deleted, the id is unknown to changes and to a second delete alike.
  EXPECT_EQ(sandbox.put(path, {{"enabled", true}}).status, 404);
  EXPECT_EQ(sandbox.del(path).status, 404);
  // The demo data has five aliases on example.com, so exactly one is gone and the refused second
  // delete took no other.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/aliases/count").body["total"], 4);
}

TEST(SandboxAliases, UnknownIdsAreNotFound) {
  RunningSandbox sandbox;
  // An alias of another domain is not reachable through this one.
  int64_t other = idOf(sandbox, "example.org", "info");
  // "+1001" and "1e3" are forms that a lenient number parser would accept. An id that is
  // malformed, unknown or of another domain gets the same 404, never a 422, and the message
  // repeats it as it was sent.
  for (const std::string& id :
       std::vector<std::string>{"abc", "99999", "-1", "+1001", "1e3", std::to_string(other)}) {
    SCOPED_TRACE(id);
    Answer answer = sandbox.put("/v1/domains/example.com/aliases/" + id, {{"enabled", true}});
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body["detail"], "There is no alias with id " + id + " on example.com.");
  }
}

TEST(SandboxAliases, TheDemoShowsEveryState) {
  RunningSandbox sandbox;
  Answer list = sandbox.get("/v1/domains/example.com/aliases");
  // Keyed by name, so the checks don't depend on the order of the list.
  std::map<std::string, nlohmann::json> byName;
  for (const auto& a : list.body["data"]) byName[a["alias"]] = a;
  // Has to come before the lookups: operator[] adds an empty entry for a name that isn't there,
  // which would change the size.
  ASSERT_EQ(byName.size(), 5u);
  EXPECT_EQ(byName["newsletter"]["enabled"], false);
  EXPECT_EQ(byName["newsletter"]["paused_handling"], "defer");
  EXPECT_EQ(byName["orders"]["important_only"], true);
  EXPECT_EQ(byName["orders"]["destinations"][0]["type"], "webhook");
  EXPECT_EQ(byName["sales"]["destinations"].size(), 2u);
}

}  // namespace
}  // namespace odx::sandbox::testing
