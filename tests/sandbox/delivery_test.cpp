// Email delivered into the sandbox: where the rules and aliases send it, the log entries it leaves,
// its stored copy, and the requests it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

using nlohmann::json;

// The domain is part of the path, so a body's "to" has to be an address on example.com to be
// taken.
const std::string kDeliver = "/v1/sandbox/domains/example.com/deliver";

// example.com of the demo seed (hello, sales with two destinations, orders with a webhook and
// important email only, newsletter paused with "defer", the catch-all), with three more aliases:
// one paused in each of the other two modes, and one with a wildcard.
RunningSandbox& addAliases(RunningSandbox& sandbox) {
  // The aliases are written straight into the state. Their ids and sequence numbers still come
  // from the state's own counters, so that they don't collide with those of the seeded aliases or
  // with each other.
  sandbox.server().withState([](State& state) {
    DomainRecord& domain = *state.findDomain("example.com");
    auto add = [&](std::string name, bool enabled, std::string handling) {
      AliasRecord alias;
      alias.id = state.nextAliasId++;
      alias.seq = state.takeSeq();
      alias.name = std::move(name);
      alias.destinations = {{"email", "team@example.net"}};
      alias.enabled = enabled;
      alias.pausedHandling = std::move(handling);
      domain.aliases.push_back(std::move(alias));
    };
    add("returns", false, "bounce");
    add("discards", false, "drop");
    // This alias is enabled, so its "bounce" has no effect; the handling counts only while an
    // alias is paused.
    add("team-*", true, "bounce");
  });
  return sandbox;
}

// The keys of extra replace those of the basic body: {"subject", "INVOICE 7"} takes the place of
// "Table for Friday", and "headers" is added. extra has to be an object, hence the default of
// json::object(), as update() throws on a null value.
json deliveryBody(const std::string& to, json extra = json::object()) {
  json body = {{"from", "ana@mail.example"}, {"to", to}, {"subject", "Table for Friday"}};
  body.update(extra);
  return body;
}

TEST(SandboxDelivery, AliasesDecideWhereEmailGoes) {
  RunningSandbox sandbox;
  addAliases(sandbox);
  // The entry expected in the answer. A message is compared by its beginning only, since an
  // accepted email's message goes on with a part that the test can't know, such as what follows
  // "queued as ".
  struct Entry {
    std::string status;
    std::string destination;  // empty: not forwarded
    std::string remoteHost;
    std::string message;  // the event's message begins with it
  };
  struct Case {
    json body;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {deliveryBody("hello@example.com"),
       {{"delivered", "you@example.com", "mx1.example.com", "250 2.0.0 Ok: queued as "}}},
      // One entry per destination; the name is found without regard to case.
      {deliveryBody("SALES@example.com"),
       {{"delivered", "you@example.com", "mx1.example.com", "250 "},
        {"delivered", "team@example.org", "mx1.example.org", "250 "}}},
      {deliveryBody("orders@example.com"),
       {{"delivered", "https://example.com/hooks/mail", "example.com", "200 OK"}}},
      // Important email only: a mailing list's email is dropped.
      {deliveryBody("orders@example.com", {{"headers", {{"List-Id", "<news.example.org>"}}}}),
       {{"dropped", "", "smtp.mail.example",
         "250 2.0.0 Ok; discarded, as <orders@example.com> keeps only important email"}}},
      {deliveryBody("returns@example.com"),
       {{"bounced", "", "smtp.mail.example",
         "550 5.2.1 <returns@example.com> doesn't accept email"}}},
      {deliveryBody("newsletter@example.com"),
       {{"deferred", "", "smtp.mail.example",
         "451 4.2.1 <newsletter@example.com> is paused; try again later"}}},
      {deliveryBody("discards@example.com"),
       {{"dropped", "", "smtp.mail.example",
         "250 2.0.0 Ok; discarded, as <discards@example.com> is paused"}}},
      {deliveryBody("Team-Berlin@Example.com"),
       {{"delivered", "team@example.net", "mx1.example.net", "250 "}}},
      // "*" stands for one or more characters, so the catch-all takes this one.
      {deliveryBody("team-@example.com"),
       {{"delivered", "you@example.com", "mx1.example.com", "250 "}}},
      {deliveryBody("anyone@example.com"),
       {{"delivered", "you@example.com", "mx1.example.com", "250 "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = sandbox.post(kDeliver, c.body);
    // A bounce, a deferral or a drop is still a 201: the request to deliver succeeded, and what
    // became of the email stands in the entry's event.
    ASSERT_EQ(answer.status, 201) << answer.text;
    const json& data = answer.body["data"];
    ASSERT_EQ(data.size(), c.entries.size());
    for (size_t i = 0; i < data.size(); ++i) {
      const json& entry = data[i];
      const Entry& want = c.entries[i];
      EXPECT_EQ(entry["kind"], "inbound");
      EXPECT_EQ(entry["recipient"]["email"], c.body["to"]);
      EXPECT_EQ(entry["sender"]["email"], "ana@mail.example");
      EXPECT_EQ(entry["subject"], "Table for Friday");
      EXPECT_EQ(entry["destination"].is_null(), want.destination.empty());
      if (!want.destination.empty()) {
        EXPECT_EQ(entry["destination"]["email"], want.destination);
      }
      // Only a forwarded email keeps a stored copy.
      EXPECT_EQ(entry["stored_message"].is_null(), want.destination.empty());
      ASSERT_EQ(entry["events"].size(), 1u);
      const json& event = entry["events"][0];
      EXPECT_EQ(event["status"], want.status);
      EXPECT_EQ(event["remote_host"], want.remoteHost);
      EXPECT_TRUE(event["message"].get<std::string>().starts_with(want.message)) << event;
      // Accepting the email and deciding about it happen at one moment, so the single event bears
      // the time of its entry.
      EXPECT_EQ(event["created_at"], entry["created_at"]);
      // The log holds the entry as the answer shows it.
      EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs/" + entry["id"].get<std::string>()).body,
                entry);
    }
  }

  // Without a catch-all, an address no alias takes is rejected.
  sandbox.server().withState([](State& state) {
    std::erase_if(state.findDomain("example.com")->aliases,
                  [](const AliasRecord& a) { return a.name == "*"; });
  });
  Answer rejected = sandbox.post(kDeliver, deliveryBody("anyone@example.com"));
  ASSERT_EQ(rejected.status, 201) << rejected.text;
  ASSERT_EQ(rejected.body["data"].size(), 1u);
  EXPECT_EQ(rejected.body["data"][0]["events"][0]["status"], "rejected");
  EXPECT_EQ(rejected.body["data"][0]["events"][0]["message"],
            "550 5.1.1 <anyone@example.com>: no such address here");
}

// example.com's seeded rules, in order: reject from "@spam.example"; forward a subject holding
// "invoice" to accounts@example.org; drop a mailing list's email, switched off.
TEST(SandboxDelivery, FirstMatchingRuleDecidesBeforeTheAliases) {
  RunningSandbox sandbox;
  std::vector<std::string> ruleIds;
  // The ids are read from the state because the messages of rules that reject or drop name the
  // rule by its id. They are copied out, so they can be used after the lambda has returned.
  sandbox.server().withState([&](State& state) {
    for (const RuleRecord& rule : state.findDomain("example.com")->rules) {
      ruleIds.push_back(rule.id);
    }
  });
  // Later steps use ruleIds[0], ruleIds[2] and rules[2], so the test has to stop if the seed holds
  // another number of rules.
  ASSERT_EQ(ruleIds.size(), 3u);
  const json list = {{"headers", {{"List-Id", "<news.example.org>"}}}};
  struct Case {
    std::string name;
    json body;
    std::string status;
    std::string destination;  // empty: not forwarded
    std::string message;
  };
  // "INVOICE 7" shows that the subject is compared without regard to case. The second email fits
  // two rules, the sender's and the subject's; it is rejected by ruleIds[0], the earlier one, and
  // not forwarded. The last two fit no rule in force and end as their aliases have it: hello
  // forwards, newsletter defers.
  const std::vector<Case> cases = {
      {"a rule forwards instead of the alias",
       deliveryBody("hello@example.com", {{"subject", "INVOICE 7"}}), "delivered",
       "accounts@example.org", "250 2.0.0 Ok: queued as "},
      {"the first match wins",
       deliveryBody("hello@example.com", {{"from", "x@spam.example"}, {"subject", "invoice"}}),
       "rejected", "", "550 5.7.1 <hello@example.com>: rejected by rule " + ruleIds[0]},
      {"a rule switched off is passed over", deliveryBody("hello@example.com", list), "delivered",
       "you@example.com", "250 "},
      {"no rule matches: the alias decides", deliveryBody("newsletter@example.com"), "deferred", "",
       "451 "},
  };
  // A lambda, so that the cases made after the rules change can use it too. An ASSERT that fails
  // inside it leaves only the lambda, so the remaining cases still run.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    Answer answer = sandbox.post(kDeliver, c.body);
    ASSERT_EQ(answer.status, 201) << answer.text;
    ASSERT_EQ(answer.body["data"].size(), 1u);
    const json& entry = answer.body["data"][0];
    EXPECT_EQ(entry["recipient"]["email"], c.body["to"]);
    EXPECT_EQ(entry["destination"].is_null(), c.destination.empty());
    if (!c.destination.empty()) {
      EXPECT_EQ(entry["destination"]["email"], c.destination);
    }
    EXPECT_EQ(entry["events"][0]["status"], c.status);
    EXPECT_TRUE(entry["events"][0]["message"].get<std::string>().starts_with(c.message))
        << entry["events"][0];
  };
  // These have to run before setListRule is called, because its change stays in the sandbox, and
  // the third case needs the mailing-list rule switched off.
  for (const Case& c : cases) check(c);

  // Switched on, the mailing-list rule drops; held off by the plan, it doesn't.
  auto setListRule = [&](bool active, bool frozen) {
    sandbox.server().withState([&](State& state) {
      // Index 2 is the mailing-list rule, the last of the three seeded ones. Both switches are set
      // on each call, so a step doesn't depend on what the one before it left behind.
      RuleRecord& rule = state.findDomain("example.com")->rules[2];
      rule.active = active;
      rule.frozen = frozen;
    });
  };
  setListRule(true, false);
  check({"a rule drops", deliveryBody("hello@example.com", list), "dropped", "",
         "250 2.0.0 Ok; discarded by rule " + ruleIds[2]});
  // The rule stays active here and only frozen changes, which shows that a rule has to be active
  // and not frozen to apply. The same email then reaches the alias hello again.
  setListRule(true, true);
  check({"a rule held off is passed over", deliveryBody("hello@example.com", list), "delivered",
         "you@example.com", "250 "});
}

TEST(SandboxDelivery, SenderChecksAndMessageId) {
  RunningSandbox sandbox;
  struct Case {
    std::string from;
    json headers;
    std::string result;
  };
  // The sender's domain decides the result: the one under .invalid fails. The first case sends no
  // Message-ID, so the sandbox has to make one; the second brings its own.
  const Case cases[] = {
      {"ana@Mail.Example", json::object(), "pass"},
      {"boss@forged.invalid", {{"Message-ID", "<1@forged.invalid>"}}, "fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Answer answer = sandbox.post(
        kDeliver, deliveryBody("hello@example.com", {{"from", c.from}, {"headers", c.headers}}));
    ASSERT_EQ(answer.status, 201) << answer.text;
    const json& entry = answer.body["data"][0];
    std::string domain = c.from.substr(c.from.find('@') + 1);
    std::string lower = domain;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // SPF, DKIM and DMARC come in this order and share one result and one domain; comparing the
    // whole array also catches an extra or missing check.
    EXPECT_EQ(entry["authentication"],
              json::array({
                  {{"method", "spf"}, {"result", c.result}, {"domain", lower}},
                  {{"method", "dkim"}, {"result", c.result}, {"domain", lower}},
                  {{"method", "dmarc"}, {"result", c.result}, {"domain", lower}},
              }));
    std::string messageId = entry["message_id"];
    if (c.headers.contains("Message-ID")) {
      // A Message-ID from the request is kept unchanged. Otherwise only the ends of the made one
      // are checked, as its middle isn't known beforehand.
      EXPECT_EQ(messageId, c.headers["Message-ID"].get<std::string>());
    } else {
      EXPECT_TRUE(messageId.starts_with("<") && messageId.ends_with("@sandbox.ondrix.test>"))
          << messageId;
    }
  }
}

TEST(SandboxDelivery, StoredCopyIsServedUntilItExpires) {
  RunningSandbox sandbox;
  // The subject holds a line break on purpose. In the copy below the "\r" and the "\n" each become
  // a space, giving "Two  lines" with two of them; kept as they were, they would start a new
  // header line. The given Date takes the fixed place of the date and isn't repeated among the
  // other headers, while List-Id follows after Message-ID.
  Answer answer = sandbox.post(
      kDeliver,
      deliveryBody("sales@example.com",
                   {{"subject", "Two\r\nlines"},
                    {"text", "See you at eight.\n"},
                    {"headers", {{"List-Id", "<friends.example>"}, {"Date", "Fri, 1 May 2026"}}}}));
  ASSERT_EQ(answer.status, 201) << answer.text;
  const json& data = answer.body["data"];
  ASSERT_EQ(data.size(), 2u);
  // Both destinations' entries point at the one copy.
  EXPECT_EQ(data[0]["stored_message"], data[1]["stored_message"]);
  std::string link = data[0]["stored_message"]["link"];
  std::string origin = "http://127.0.0.1:" + std::to_string(sandbox.port());
  ASSERT_TRUE(link.starts_with(origin + "/stored/")) << link;
  // The link is absolute, but the fixture's call() is given a path, so the origin is cut off.
  std::string path = link.substr(origin.size());
  EXPECT_TRUE(fitsPattern(path, "/stored/ffffffffffffffffffffffffffffffff")) << path;

  // The link works without the key, like a link in the dashboard.
  Answer page = sandbox.call("GET", path, "", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/plain; charset=utf-8");
  // The text comes from an email, so browsers are told to keep to text/plain instead of guessing
  // another type, such as HTML, from the content.
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.text,
            "From: ana@mail.example\nTo: sales@example.com\nSubject: Two  lines\n"
            "Date: Fri, 1 May 2026\nMessage-ID: " +
                data[0]["message_id"].get<std::string>() +
                "\nList-Id: <friends.example>\n\nSee you at eight.\n");
  // A token that was never given out is a 404, which differs from the 410 of a copy that existed
  // and has expired.
  EXPECT_EQ(sandbox.call("GET", "/stored/0123", "", "").status, 404);
  // The log shows the path without the token.
  std::vector<std::string> log = sandbox.log(3);
  // The token alone opens the copy, so anyone who reads it in a log could open the email.
  EXPECT_NE(std::find(log.begin(), log.end(), "GET /stored/(token) 200"), log.end());

  // Three days on, the link no longer works.
  sandbox.clock().advance(std::chrono::days(3) - std::chrono::seconds(1));
  // The clock is moved by hand, so nothing waits. At 2 days, 23:59:59 the copy is still served;
  // one second later, at exactly 3 days, it is gone, so the limit itself counts as expired.
  EXPECT_EQ(sandbox.call("GET", path, "", "").status, 200);
  sandbox.clock().advance(std::chrono::seconds(1));
  Answer expired = sandbox.call("GET", path, "", "");
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.text, "This stored copy has expired; we keep copies for 3 days.\n");
}

TEST(SandboxDelivery, RefusesWhatCannotArrive) {
  RunningSandbox sandbox;
  struct Case {
    json body;
    std::vector<std::string> fields;
  };
  // Each body has several faults, and all of them have to be reported in one answer. The second
  // has a sender without a domain, a recipient on another domain than the path's and a number as
  // the subject. In the last, a colon would end the header's name early, the line break would
  // begin a Bcc header, and "subject" has its own field.
  const Case cases[] = {
      {json::object(), {"from", "to", "subject"}},
      {{{"from", "ana"}, {"to", "hello@example.org"}, {"subject", 3}}, {"from", "to", "subject"}},
      {deliveryBody("hello@example.com", {{"text", false}, {"headers", "List-Id: x"}}),
       {"text", "headers"}},
      {deliveryBody("hello@example.com", {{"headers",
                                           {{"List:Id", "x"},
                                            {"Reply-To", "a@b.example\r\nBcc: c@d.example"},
                                            {"subject", "x"},
                                            {"X-Count", 3}}}}),
       {"headers.List:Id", "headers.Reply-To", "headers.X-Count", "headers.subject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = sandbox.post(kDeliver, c.body);
    EXPECT_EQ(answer.status, 422) << answer.text;
    std::vector<std::string> fields = answer.fields();
    // Both lists are sorted, since the order in which the fields are reported isn't part of what
    // is tested.
    std::sort(fields.begin(), fields.end());
    std::vector<std::string> want = c.fields;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fields, want);
  }

  Answer elsewhere = sandbox.post(kDeliver, deliveryBody("hello@example.net"));
  EXPECT_EQ(elsewhere.body["errors"][0]["detail"], "Send it to an address on example.com.");

  // A domain whose MX records aren't found gets no email at all.
  Answer notReady =
      sandbox.post("/v1/sandbox/domains/example.net/deliver", deliveryBody("a@example.net"));
  // A 409 and not a 422, as the body is valid and it is the domain's state that stands in the way.
  EXPECT_EQ(notReady.status, 409);
  EXPECT_EQ(notReady.body["detail"],
            "example.net doesn't receive email yet: its MX and SPF records aren't in place. "
            "Publish them, then check them with: ondrix dns example.net");
  EXPECT_EQ(sandbox.post("/v1/sandbox/domains/nope.example/deliver", deliveryBody("a@nope.example"))
                .status,
            404);

  // A frozen domain takes the email in and rejects it.
  sandbox.server().withState([](State& state) { state.findDomain("example.com")->frozen = true; });
  Answer frozen = sandbox.post(kDeliver, deliveryBody("hello@example.com"));
  // Unlike the domain without MX records, a frozen one gives a 201 and an entry, because the email
  // did arrive and was turned away.
  ASSERT_EQ(frozen.status, 201);
  EXPECT_EQ(frozen.body["data"][0]["events"][0]["message"],
            "550 5.7.1 example.com is frozen and doesn't accept email");
  // The one entry is the frozen domain's rejection, which shows that none of the refused requests
  // above left a trace in the log.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs").body["data"].size(), 1u);
}

}  // namespace
}  // namespace odx::sandbox::testing
