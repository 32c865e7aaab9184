// A domain's filter rules: their order, their checks and the plan's hold on them.
#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

using nlohmann::json;

// The tests that write rules use example.net, which has none when the default sandbox starts, so
// the positions and counts they expect cover only the rules they add. The demo's own rules sit on
// example.com.
constexpr char kRules[] = "/v1/domains/example.net/rules";

json dropWhenSubjectHas(const std::string& text) {
  return {{"type", "condition"},
          {"config", {{"field", "subject"}, {"operator", "contains"}, {"value", text}}},
          {"action", "drop"}};
}

// Adds a rule that drops email whose subject holds the text; returns its id.
std::string add(const RunningSandbox& sandbox, const std::string& text,
                json extra = json::object()) {
  json body = dropWhenSubjectHas(text);
  body.update(extra);
  Answer created = sandbox.post(kRules, body);
  EXPECT_EQ(created.status, 201) << created.text;
  // After a refusal the body has no "rule", and value() throws on the null found in its place, so
  // the test ends here.
  return created.body["rule"].value("id", "");
}

// The rules' subject texts in the order they run, each checked to sit at its position.
std::vector<std::string> order(const RunningSandbox& sandbox) {
  Answer list = sandbox.get(kRules);
  EXPECT_EQ(list.status, 200) << list.text;
  std::vector<std::string> texts;
  for (const auto& rule : list.body["data"]) {
    // Compared before the push: the first rule must say 1 and the second 2, so a gap, a double or
    // a count from 0 fails.
    EXPECT_EQ(rule["position"], texts.size() + 1);
    texts.push_back(rule["config"]["value"]);
  }
  return texts;
}

using Texts = std::vector<std::string>;

TEST(SandboxRules, PositionsFollowEveryInsertMoveAndDelete) {
  RunningSandbox sandbox;
  std::string a = add(sandbox, "a");
  // "rul_" and 16 more characters make 20. The search starts at 4 because the prefix itself holds
  // u, l and _, which the alphabet leaves out along with i and o.
  EXPECT_TRUE(a.starts_with("rul_") && a.size() == 20 &&
              a.find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz", 4) == std::string::npos)
      << a;
  add(sandbox, "b");
  json third = dropWhenSubjectHas("c");
  third["position"] = 1;
  Answer c = sandbox.post(kRules, third);
  EXPECT_EQ(c.body["rule"]["position"], 1);
  EXPECT_EQ(order(sandbox), (Texts{"c", "a", "b"}));
  // With three rules, 4 is one past the end, the highest position a new rule may take; it gives
  // the same place as leaving the position out.
  add(sandbox, "d", {{"position", 4}});
  EXPECT_EQ(order(sandbox), (Texts{"c", "a", "b", "d"}));

  // Down and up again; the answer gives the new position.
  Answer moved = sandbox.put(std::string(kRules) + "/" + a, {{"position", 4}});
  EXPECT_EQ(moved.status, 200) << moved.text;
  EXPECT_EQ(moved.body["rule"]["position"], 4);
  // The position is the place after the move: with a taken out of 2, b and d close up to 2 and 3,
  // and a lands at 4.
  EXPECT_EQ(order(sandbox), (Texts{"c", "b", "d", "a"}));
  sandbox.put(std::string(kRules) + "/" + a, {{"position", 2}});
  EXPECT_EQ(order(sandbox), (Texts{"c", "a", "b", "d"}));

  EXPECT_EQ(sandbox.del(std::string(kRules) + "/" + a).status, 204);
  EXPECT_EQ(order(sandbox), (Texts{"c", "b", "d"}));
  EXPECT_EQ(sandbox.get(std::string(kRules) + "/count").body["total"], 3);
  EXPECT_EQ(sandbox.del(std::string(kRules) + "/" + a).status, 404);
  EXPECT_EQ(sandbox.put(std::string(kRules) + "/" + a, {{"active", false}}).status, 404);
}

// Each body has one thing wrong, and the whole list of fields named is compared, so an extra error
// fails a case as much as a missing one. Most bodies leave out "type"; the config's keys then
// decide between condition and expression.
TEST(SandboxRules, ANewRuleIsCheckedWhole) {
  RunningSandbox sandbox;
  // One rule beforehand leaves 1 and 2 as the positions a new rule could take, so the cases with 0
  // and 3 sit just outside the range.
  add(sandbox, "first");
  const json email = {{"type", "email"}, {"address", "a@b.example"}};
  const json subject = {{"field", "subject"}, {"operator", "contains"}, {"value", "x"}};
  struct Case {
    json body;
    std::vector<std::string> fields;
  };
  // An unknown key such as "op" is reported by its own name, without a second error for the
  // operator it leaves missing. "[x" and "(x" are patterns with an unclosed bracket. The position
  // 18446744073709551615 is 2^64 - 1, which a cast to a signed 64-bit number would turn into -1.
  const Case cases[] = {
      {{{"action", "drop"}}, {"config"}},
      {{{"config", "subject"}, {"action", "drop"}}, {"config"}},
      {{{"config", {{"field", "subject"}, {"operator", "is"}, {"value", 1}}}, {"action", "drop"}},
       {"config.value"}},
      {{{"config", {{"field", "subject"}, {"op", "is"}, {"value", "x"}}}, {"action", "drop"}},
       {"config.op"}},
      {{{"config", {{"field", "subjects"}, {"operator", "is"}, {"value", "x"}}},
        {"action", "drop"}},
       {"config.field"}},
      {{{"config", {{"field", "subject"}, {"operator", "matches"}, {"value", "[x"}}},
        {"action", "drop"}},
       {"config.value"}},
      {{{"type", "regex"}, {"config", subject}, {"action", "drop"}}, {"type"}},
      {{{"type", "expression"}, {"config", {{"expression", ""}}}, {"action", "drop"}},
       {"config.expression"}},
      {{{"config", {{"expression", "subject has 'x'"}}}, {"action", "drop"}},
       {"config.expression"}},
      {{{"config", {{"expression", "sender == 'x'"}}}, {"action", "drop"}}, {"config.expression"}},
      {{{"config", {{"expression", "subject matches '(x'"}}}, {"action", "drop"}},
       {"config.expression"}},
      {{{"config", subject}}, {"action"}},
      {{{"config", subject}, {"action", "bounce"}}, {"action"}},
      {{{"config", subject}, {"action", "forward"}}, {"destinations"}},
      {{{"config", subject}, {"action", "forward"}, {"destinations", json::array()}},
       {"destinations"}},
      {{{"config", subject},
        {"action", "forward"},
        {"destinations", {{{"type", "email"}, {"address", "nobody"}}}}},
       {"destinations[0].address"}},
      {{{"config", subject}, {"action", "reject"}, {"destinations", {email}}}, {"destinations"}},
      {{{"config", subject}, {"action", "drop"}, {"position", 0}}, {"position"}},
      {{{"config", subject}, {"action", "drop"}, {"position", 3}}, {"position"}},
      {{{"config", subject}, {"action", "drop"}, {"position", "1"}}, {"position"}},
      {{{"config", subject}, {"action", "drop"}, {"position", 1.5}}, {"position"}},
      {{{"config", subject}, {"action", "drop"}, {"position", 18446744073709551615ull}},
       {"position"}},
      {{{"config", subject}, {"action", "drop"}, {"active", "no"}}, {"active"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = sandbox.post(kRules, c.body);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.fields(), c.fields);
  }
  EXPECT_EQ(sandbox.get(std::string(kRules) + "/count").body["total"], 1);

  // The detail says what to write instead.
  Answer expression =
      sandbox.post(kRules, {{"config", {{"expression", "subject has 'x'"}}}, {"action", "drop"}});
  // Characters count from 1: "subject" fills 1 to 7, the space is 8, and "has" starts at 9.
  EXPECT_EQ(expression.body["errors"][0]["detail"],
            "Expected an operator (==, !=, contains, starts_with, ends_with or matches) at "
            "character 9, not \"has\".");
}

TEST(SandboxRules, AChangeKeepsWhatItLeavesOutAndIsMadeWholeOrNotAtAll) {
  RunningSandbox sandbox;
  // A new rule is active unless told otherwise, so starting inactive shows whether a change that
  // doesn't mention the flag resets it.
  std::string id = add(sandbox, "invoice", {{"active", false}});
  const std::string path = std::string(kRules) + "/" + id;

  // A condition keeps the parts a change leaves out.
  Answer forward = sandbox.put(
      path, {{"config", {{"value", "receipt"}}},
             {"action", "forward"},
             {"destinations", {{{"type", "webhook"}, {"address", "https://h.example/in"}}}}});
  ASSERT_EQ(forward.status, 200) << forward.text;
  EXPECT_EQ(forward.body["rule"]["config"],
            (json{{"field", "subject"}, {"operator", "contains"}, {"value", "receipt"}}));
  EXPECT_EQ(forward.body["rule"]["active"], false);

  // An expression in the config makes it an expression rule; dropping forgets the destinations.
  Answer switched =
      sandbox.put(path, {{"config", {{"expression", "list_id != ''"}}}, {"action", "drop"}});
  ASSERT_EQ(switched.status, 200) << switched.text;
  EXPECT_EQ(switched.body["rule"]["type"], "expression");
  // Unlike the change of value above, a change of kind replaces the config: no field, operator or
  // value is left beside the expression.
  EXPECT_EQ(switched.body["rule"]["config"], (json{{"expression", "list_id != ''"}}));
  EXPECT_EQ(switched.body["rule"]["destinations"], json::array());

  // Back to a condition, it needs all three parts.
  Answer partial = sandbox.put(path, {{"config", {{"field", "from"}}}});
  EXPECT_EQ(partial.status, 422);
  EXPECT_EQ(partial.fields(), (std::vector<std::string>{"config.operator", "config.value"}));
  // A bad value anywhere changes nothing.
  Answer bad = sandbox.put(path, {{"active", true}, {"action", "forward"}});
  // "active" is fine here, but the drop above cleared the destinations, so forward has none to
  // fall back on and the whole request fails.
  EXPECT_EQ(bad.fields(), std::vector<std::string>{"destinations"});
  // A move can go no further than the number of rules, here 1; a new rule could have taken 2.
  Answer moved = sandbox.put(path, {{"position", 2}, {"active", true}});
  EXPECT_EQ(moved.fields(), std::vector<std::string>{"position"});
  // An empty change is accepted and answers with the rule as it stands, which shows that neither
  // refused request set active to true.
  Answer unchanged = sandbox.put(path, json::object());
  EXPECT_EQ(unchanged.body["rule"]["active"], false);
  EXPECT_EQ(unchanged.body["rule"]["action"], "drop");
}

TEST(SandboxRules, RulesBeyondThePlansLimitAreHeldOff) {
  RunningSandbox sandbox;
  // The limit doesn't refuse a rule: add() still expects 201 for the third, which is stored and
  // only marked frozen.
  sandbox.server().withState([](State& state) { state.account.limits.rulesPerDomain = 2; });
  add(sandbox, "a");
  add(sandbox, "b");
  std::string c = add(sandbox, "c");
  auto frozen = [&] {
    std::vector<bool> flags;
    Answer list = sandbox.get(kRules);
    for (const auto& rule : list.body["data"]) flags.push_back(rule["frozen"]);
    return flags;
  };
  EXPECT_EQ(frozen(), (std::vector<bool>{false, false, true}));
  // The hold goes with the position: moved first, c runs, and the rule now third is held.
  Answer moved = sandbox.put(std::string(kRules) + "/" + c, {{"position", 1}});
  EXPECT_EQ(moved.body["rule"]["frozen"], false);
  EXPECT_EQ(order(sandbox), (Texts{"c", "a", "b"}));
  EXPECT_EQ(frozen(), (std::vector<bool>{false, false, true}));
  // Without c two rules remain: b moves up from 3 to 2, and its hold ends without a request of its
  // own.
  sandbox.del(std::string(kRules) + "/" + c);
  EXPECT_EQ(frozen(), (std::vector<bool>{false, false}));
}

TEST(SandboxRules, AFreePlanHoldsOffEveryRule) {
  RunningSandbox sandbox(withSeed(Seed::Empty));
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "example.net"}}).status, 201);
  Answer created = sandbox.post(kRules, dropWhenSubjectHas("x"));
  EXPECT_EQ(created.status, 201);
  // The hold is kept apart from the rule's own switch: even the first rule is frozen here, while
  // active stays true.
  EXPECT_EQ(created.body["rule"]["frozen"], true);
  EXPECT_EQ(created.body["rule"]["active"], true);
}

TEST(SandboxRules, TheListIsPagedInRunningOrder) {
  RunningSandbox sandbox;
  std::string first = add(sandbox, "1");
  for (std::string text : {"2", "3", "4", "5"}) add(sandbox, text);
  // Moving the oldest rule to the end makes the running order differ from the order of creation,
  // so a list paged by age would start with 1 and fail.
  sandbox.put(std::string(kRules) + "/" + first, {{"position", 5}});

  std::vector<std::string> texts;
  std::vector<std::string> cursors;
  std::string query = "?limit=2";
  // Five rules at two a page make pages of 2, 2 and 1, so has_more must be true, true, false.
  for (int pages = 1; pages <= 3; ++pages) {
    Answer page = sandbox.get(kRules + query);
    ASSERT_EQ(page.status, 200) << page.text;
    for (const auto& rule : page.body["data"]) texts.push_back(rule["config"]["value"]);
    EXPECT_EQ(page.body["has_more"], pages < 3);
    // next_cursor must be a string on the last page too, as converting a null to std::string would
    // throw.
    cursors.push_back(page.body["next_cursor"]);
    query = "?limit=2&cursor=" + cursors.back();
  }
  EXPECT_EQ(texts, (Texts{"2", "3", "4", "5", "1"}));
  // A cursor of one domain's rules is no cursor for another's.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/rules?cursor=" + cursors[0]).status, 422);
}

TEST(SandboxRules, TheDemoHasRulesInEachState) {
  RunningSandbox sandbox;
  Answer list = sandbox.get("/v1/domains/example.com/rules");
  ASSERT_EQ(list.body["data"].size(), 3u);
  EXPECT_EQ(list.body["data"][1]["action"], "forward");
  EXPECT_EQ(list.body["data"][2]["type"], "expression");
  EXPECT_EQ(list.body["data"][2]["active"], false);
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/rules/count").body["total"], 3);
  EXPECT_EQ(sandbox.get("/v1/domains/nope.example/rules").status, 404);
}

}  // namespace
}  // namespace odx::sandbox::testing
