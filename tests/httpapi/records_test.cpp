/*
 * Pins down how JSON answers become typed records: which key fills which field, what null, missing
 * and unknown keys leave behind, and the exact error when a type is wrong. Most tests pass a
 * literal to decode, stop if it failed, and compare the fields. decodeEach applies the same
 * decoding to a list of item texts, such as ReadAll returns, and decodeObject gives a free-form
 * JSON table instead of a record. All three report failures with the same "failed to parse
 * response" texts.
 */
#include "httpapi/records.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace odx::httpapi {
namespace {

// Every key of every record, so that a misspelt key in a field table shows up here.
TEST(DecodeTest, AccountEnvelopeFillsEveryField) {
  auto answer = decode<AccountEnvelope>(R"({"account":{
      "email":"me@example.com",
      "plan":{"title":"Pro","cycle":"yearly","limits":{"domains":10,"aliases_per_domain":20,
        "rules_per_domain":30,"forwards_a_month":40,"sends_a_month":50,"log_days":60}},
      "subscription":{"renews_at":"2026-01-01T00:00:00Z","ends_at":"2027-01-01T00:00:00Z"}}})");
  ASSERT_TRUE(answer) << answer.error().text();
  const Account& a = answer->account;
  EXPECT_EQ(a.Email, "me@example.com");
  EXPECT_EQ(a.Plan.Title, "Pro");
  EXPECT_EQ(a.Plan.Cycle, "yearly");
  const PlanLimits& l = a.Plan.Limits;
  // Six different numbers, so that two limits swapped in the field table would show up, not only a
  // missing one.
  EXPECT_EQ(std::vector<int64_t>({l.Domains, l.AliasesPerDomain, l.RulesPerDomain, l.ForwardsAMonth,
                                  l.SendsAMonth, l.LogDays}),
            std::vector<int64_t>({10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(a.Subscription.RenewsAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(a.Subscription.EndsAt, "2027-01-01T00:00:00Z");
}

TEST(DecodeTest, DomainFillsEveryField) {
  // The flags are all true because false is also what a missed key leaves behind.
  auto d = decode<DomainEnvelope>(R"({"domain":{"domain":"a.com","receiving_ready":true,
      "sending_ready":true,"banned":true,"frozen":true,"notification_email":"n@a.com",
      "mx_strict":true,"whitelabel":"mail.a.com","removal_at":"2026-02-01T00:00:00Z",
      "created_at":"2025-01-01T00:00:00Z"}})");
  ASSERT_TRUE(d) << d.error().text();
  const Domain& x = d->domain;
  // The key "domain" occurs twice: outside it holds the record, inside it fills Name.
  EXPECT_EQ(x.Name, "a.com");
  EXPECT_TRUE(x.ReceivingReady && x.SendingReady && x.Banned && x.Frozen && x.MXStrict);
  EXPECT_EQ(x.NotificationEmail, "n@a.com");
  EXPECT_EQ(x.Whitelabel, "mail.a.com");
  EXPECT_EQ(x.RemovalAt, "2026-02-01T00:00:00Z");
  EXPECT_EQ(x.CreatedAt, "2025-01-01T00:00:00Z");
}

TEST(DecodeTest, DomainWithoutRemovalDate) {
  auto d = decode<Domain>(R"({"domain":"a.com","receiving_ready":true})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Name, "a.com");
  // A missing date is an empty string, so callers test for emptiness.
  EXPECT_EQ(d->RemovalAt, "");
  EXPECT_FALSE(d->SendingReady);
}

TEST(DecodeTest, AliasAndRuleFillEveryField) {
  // Two destinations, so that the second shows that the list keeps its order and that each element
  // gets its own values.
  auto alias = decode<Alias>(R"({"id":7,"alias":"info","destinations":[
      {"type":"email","address":"me@b.com"},{"type":"webhook","address":"https://h.example"}],
      "enabled":true,"paused_handling":"drop","important_only":true,"reply_from_alias":true})");
  ASSERT_TRUE(alias) << alias.error().text();
  EXPECT_EQ(alias->ID, 7);
  EXPECT_EQ(alias->Alias, "info");
  ASSERT_EQ(alias->Destinations.size(), 2u);
  EXPECT_EQ(alias->Destinations[1].Type, "webhook");
  EXPECT_EQ(alias->Destinations[1].Address, "https://h.example");
  EXPECT_TRUE(alias->Enabled && alias->ImportantOnly && alias->ReplyFromAlias);
  EXPECT_EQ(alias->PausedHandling, "drop");

  auto rule = decode<RuleEnvelope>(R"({"rule":{"id":"r1","type":"expression","position":2,
      "active":true,"frozen":true,"config":{"expression":"x","field":null},"action":"forward",
      "destinations":[{"type":"email","address":"me@b.com"}]}})");
  ASSERT_TRUE(rule) << rule.error().text();
  const Rule& r = rule->rule;
  EXPECT_EQ(r.ID, "r1");
  EXPECT_EQ(r.Type, "expression");
  EXPECT_EQ(r.Position, 2);
  EXPECT_TRUE(r.Active && r.Frozen);
  // A null in the config map keeps its key, with an empty string as the value; it is not dropped.
  EXPECT_EQ(r.Config, (std::map<std::string, std::string>{{"expression", "x"}, {"field", ""}}));
  EXPECT_EQ(r.Action, "forward");
  ASSERT_EQ(r.Destinations.size(), 1u);
  EXPECT_EQ(r.Destinations[0].Address, "me@b.com");
}

TEST(DecodeTest, CredentialsAndSMTPSettings) {
  auto c = decode<Credential>(R"({"id":3,"username":"app","created_at":"2025-01-01T00:00:00Z",
      "sent_this_month":12,"sends_as":["a@x.com","b@x.com"],"expires_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->ID, 3);
  EXPECT_EQ(c->Username, "app");
  EXPECT_EQ(c->CreatedAt, "2025-01-01T00:00:00Z");
  EXPECT_EQ(c->SentThisMonth, 12);
  // The list comes back in the order of the answer.
  EXPECT_EQ(c->SendsAs, (std::vector<std::string>{"a@x.com", "b@x.com"}));
  EXPECT_EQ(c->ExpiresAt, "2026-01-01T00:00:00Z");

  auto s = decode<SMTPSettingsEnvelope>(
      R"({"smtp_settings":{"host":"smtp.x","port":587,"security":"starttls","login":"app@x.com"}})");
  ASSERT_TRUE(s) << s.error().text();
  // The settings are optional, so their presence is asserted before the fields are read; reading
  // through an empty optional would be undefined.
  ASSERT_TRUE(s->smtp_settings.has_value());
  EXPECT_EQ(s->smtp_settings->Host, "smtp.x");
  EXPECT_EQ(s->smtp_settings->Port, 587);
  EXPECT_EQ(s->smtp_settings->Security, "starttls");
  EXPECT_EQ(s->smtp_settings->Login, "app@x.com");

  // Null and a missing key mean the same: there are no settings, and that is no error.
  for (const char* absent : {R"({"smtp_settings":null})", "{}"}) {
    auto none = decode<SMTPSettingsEnvelope>(absent);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->smtp_settings.has_value()) << absent;
  }
}

TEST(DecodeTest, DNSCheckFillsEveryField) {
  // Two found values against one expected, and a text in every field, so that no list or string
  // can pass for another.
  auto check = decode<DNSCheckEnvelope>(R"({"dns_check":{"receiving_ready":true,
      "lookup_error":"timeout","dns_host":"Host Co","dns_host_guide":"https://guide",
      "records":[{"record":"dmarc","type":"TXT","host":"_dmarc.a.com","expected":["v=1"],
                  "found":["v=0","v=2"],"ok":true,"problem":"wrong_value"}]}})");
  ASSERT_TRUE(check) << check.error().text();
  const DNSCheck& d = check->dns_check;
  EXPECT_TRUE(d.ReceivingReady);
  EXPECT_EQ(d.LookupError, "timeout");
  EXPECT_EQ(d.DNSHost, "Host Co");
  EXPECT_EQ(d.DNSHostGuide, "https://guide");
  ASSERT_EQ(d.Records.size(), 1u);
  const DNSRecord& r = d.Records[0];
  EXPECT_EQ(r.Record, "dmarc");
  EXPECT_EQ(r.Type, "TXT");
  EXPECT_EQ(r.Host, "_dmarc.a.com");
  EXPECT_EQ(r.Expected, std::vector<std::string>{"v=1"});
  EXPECT_EQ(r.Found, (std::vector<std::string>{"v=0", "v=2"}));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Problem, "wrong_value");
}

TEST(DecodeTest, LogEntryFillsEveryField) {
  // The three addresses share one shape but hold different values, which shows a sender, recipient
  // or destination filled from the wrong key.
  auto e = decode<LogEntry>(R"({"id":"L1","created_at":"2025-03-01T10:00:00Z","subject":"Hi",
      "sender":{"name":"Ann","email":"ann@x.com"},"recipient":{"name":"","email":"info@a.com"},
      "destination":{"name":"Me","email":"me@b.com"},"message_id":"<m@x>","kind":"forward",
      "stored_message":{"link":"https://s/1","link_expires_at":"2025-03-02T10:00:00Z"},
      "authentication":[{"method":"spf","result":"pass","domain":"x.com"}],
      "events":[{"created_at":"2025-03-01T10:00:01Z","status":"DELIVERED","message":"250 ok",
                 "remote_host":"mx.b.com"}]})");
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->ID, "L1");
  EXPECT_EQ(e->CreatedAt, "2025-03-01T10:00:00Z");
  EXPECT_EQ(e->Subject, "Hi");
  EXPECT_EQ(e->Sender.Name, "Ann");
  EXPECT_EQ(e->Sender.Email, "ann@x.com");
  EXPECT_EQ(e->Recipient.Email, "info@a.com");
  // The destination and the stored message are optional, unlike the sender and the recipient, so
  // they are checked before use.
  ASSERT_TRUE(e->Destination.has_value());
  EXPECT_EQ(e->Destination->Email, "me@b.com");
  EXPECT_EQ(e->MessageID, "<m@x>");
  EXPECT_EQ(e->Kind, "forward");
  ASSERT_TRUE(e->StoredMessage.has_value());
  EXPECT_EQ(e->StoredMessage->Link, "https://s/1");
  EXPECT_EQ(e->StoredMessage->LinkExpiresAt, "2025-03-02T10:00:00Z");
  ASSERT_EQ(e->Authentication.size(), 1u);
  EXPECT_EQ(e->Authentication[0].Method, "spf");
  EXPECT_EQ(e->Authentication[0].Result, "pass");
  EXPECT_EQ(e->Authentication[0].Domain, "x.com");
  ASSERT_EQ(e->Events.size(), 1u);
  EXPECT_EQ(e->Events[0].CreatedAt, "2025-03-01T10:00:01Z");
  EXPECT_EQ(e->Events[0].Status, "DELIVERED");
  EXPECT_EQ(e->Events[0].Message, "250 ok");
  EXPECT_EQ(e->Events[0].RemoteHost, "mx.b.com");

  // Entries with nothing but an id decode as well; the envelope keeps them in order.
  auto latest = decode<LogEntriesEnvelope>(R"({"data":[{"id":"L1"},{"id":"L2"}]})");
  ASSERT_TRUE(latest) << latest.error().text();
  ASSERT_EQ(latest->data.size(), 2u);
  EXPECT_EQ(latest->data[1].ID, "L2");
}

TEST(DecodeTest, OptionalRecordsAreAbsentWhenNullOrMissing) {
  struct Case {
    const char* json;
    // Stands for both optional records, as each case treats destination and stored_message alike.
    bool destination;
  };
  // An empty object counts as present, with all its fields at zero; only null or a missing key
  // leaves the optional empty.
  const Case cases[] = {
      {R"({"id":"L1","destination":null,"stored_message":null})", false},
      {R"({"id":"L1"})", false},
      {R"({"id":"L1","destination":{},"stored_message":{}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto e = decode<LogEntry>(c.json);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->Destination.has_value(), c.destination);
    EXPECT_EQ(e->StoredMessage.has_value(), c.destination);
  }
}

TEST(DecodeTest, SendsAndSignInLinks) {
  // The outer record and its log lines are checked together: Logs is a list even when there is one
  // recipient.
  auto q = decode<QueuedEmail>(R"({"logs":[{"recipient":"b@x.com","log_id":"L9"}],
      "status":"scheduled","send_at":"2026-01-01T09:00:00Z"})");
  ASSERT_TRUE(q) << q.error().text();
  ASSERT_EQ(q->Logs.size(), 1u);
  EXPECT_EQ(q->Logs[0].Recipient, "b@x.com");
  EXPECT_EQ(q->Logs[0].LogID, "L9");
  EXPECT_EQ(q->Status, "scheduled");
  EXPECT_EQ(q->SendAt, "2026-01-01T09:00:00Z");

  // Sender is a single text here, name and address together, not the name and email record of a
  // log entry.
  auto s = decode<ScheduledSend>(R"({"log_id":"L9","domain":"a.com","recipient":"b@x.com",
      "sender":"Me <me@a.com>","send_at":"2026-01-01T09:00:00Z","status":"cancelled",
      "reason":"by you"})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->LogID, "L9");
  EXPECT_EQ(s->Domain, "a.com");
  EXPECT_EQ(s->Recipient, "b@x.com");
  EXPECT_EQ(s->Sender, "Me <me@a.com>");
  EXPECT_EQ(s->SendAt, "2026-01-01T09:00:00Z");
  EXPECT_EQ(s->Status, "cancelled");
  EXPECT_EQ(s->Reason, "by you");

  auto link = decode<SignInLink>(R"({"url":"https://d/x","expires_at":"2026-01-01T00:05:00Z"})");
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_EQ(link->URL, "https://d/x");
  EXPECT_EQ(link->ExpiresAt, "2026-01-01T00:05:00Z");

  auto count = decode<CountEnvelope>(R"({"total":42})");
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(count->total, 42);
}

TEST(DecodeTest, ProblemKeepsItsFieldErrors) {
  // The key "detail" occurs at two levels. The different texts show that the problem's own is not
  // mixed up with that of its field error.
  auto p = decode<Problem>(
      R"({"status":422,"code":"invalid","detail":"Fix it.","errors":[{"field":"to","detail":"empty"}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Status, 422);
  EXPECT_EQ(p->Code, "invalid");
  EXPECT_EQ(p->Detail, "Fix it.");
  ASSERT_EQ(p->Errors.size(), 1u);
  EXPECT_EQ(p->Errors[0].Field, "to");
  EXPECT_EQ(p->Errors[0].Detail, "empty");
}

TEST(DecodeTest, UnknownKeysAndNullsLeaveZeroValues) {
  // Unknown keys are skipped whatever they hold, including nested lists and objects and a number
  // that is no integer. The key destinations_v2 shows that a key must match in full, not just
  // begin like a known one.
  auto a = decode<Alias>(R"({"id":null,"alias":null,"destinations":null,"enabled":null,
      "surprise":{"deep":[1,{"x":"y"}]},"extra":1.5,"destinations_v2":"x"})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->ID, 0);
  EXPECT_EQ(a->Alias, "");
  EXPECT_TRUE(a->Destinations.empty());
  EXPECT_FALSE(a->Enabled);

  // A null in place of the whole record is accepted too and gives a record of zero values.
  auto zero = decode<Account>("null");
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(zero->Email, "");

  // List elements that are null become zero records rather than disappearing.
  auto d = decode<Alias>(R"({"destinations":[null,{"address":"x@y.z"}]})");
  ASSERT_TRUE(d) << d.error().text();
  // The null keeps its place, so the address is still found at index 1.
  ASSERT_EQ(d->Destinations.size(), 2u);
  EXPECT_EQ(d->Destinations[1].Address, "x@y.z");
}

TEST(DecodeTest, IntegersAcrossTheirRange) {
  // The two ends of int64_t. A decoder that went through double would round the first one up to
  // 9223372036854775808, which no longer fits.
  auto big =
      decode<Credential>(R"({"id":9223372036854775807,"sent_this_month":-9223372036854775808})");
  ASSERT_TRUE(big) << big.error().text();
  EXPECT_EQ(big->ID, INT64_MAX);
  EXPECT_EQ(big->SentThisMonth, INT64_MIN);
}

TEST(DecodeTest, WrongTypesFailTheWholeAnswer) {
  struct Case {
    // Hides the record's type, so that cases for different records fit in one table. The decoded
    // value is dropped, since only the error matters here.
    std::function<Result<void>(std::string_view)> decoder;
    std::string json;
    std::string error;
  };
  // The argument serves only to name the record type: as(Alias{}) gives a function that decodes
  // into Alias and passes on its error.
  auto as = [](auto record) {
    return [](std::string_view json) -> Result<void> {
      auto decoded = decode<decltype(record)>(json);
      if (!decoded) return std::unexpected(decoded.error());
      return {};
    };
  };
  const std::string prefix = "failed to parse response: json: cannot unmarshal ";
  // The error names the innermost record and key, not the whole path: a wrong log_days inside an
  // account is reported as PlanLimits.log_days. A list element of the wrong kind is reported under
  // the list's own field. The number itself is quoted only where an integer was wanted and it does
  // not fit, and 7.0 is refused although its value is whole.
  const Case cases[] = {
      {as(Alias{}), R"({"id":"7"})", prefix + "string into field Alias.id of type integer"},
      {as(Alias{}), R"({"id":1.5})", prefix + "number 1.5 into field Alias.id of type integer"},
      {as(Alias{}), R"({"id":7.0})", prefix + "number 7.0 into field Alias.id of type integer"},
      {as(Alias{}), R"({"id":9223372036854775808})",
       prefix + "number 9223372036854775808 into field Alias.id of type integer"},
      {as(Alias{}), R"({"enabled":"yes"})",
       prefix + "string into field Alias.enabled of type boolean"},
      {as(Alias{}), R"({"alias":5})", prefix + "number into field Alias.alias of type string"},
      {as(Alias{}), R"({"destinations":{}})",
       prefix + "object into field Alias.destinations of type array"},
      {as(Alias{}), R"({"destinations":[{"type":true}]})",
       prefix + "boolean into field Destination.type of type string"},
      {as(Alias{}), R"({"destinations":["x"]})",
       prefix + "string into field Alias.destinations of type Destination"},
      {as(Rule{}), R"({"config":{"field":1}})",
       prefix + "number into field Rule.config of type string"},
      {as(Rule{}), R"({"config":[]})", prefix + "array into field Rule.config of type object"},
      {as(AccountEnvelope{}), R"({"account":{"plan":"free"}})",
       prefix + "string into field Account.plan of type AccountPlan"},
      {as(AccountEnvelope{}), R"({"account":{"plan":{"limits":{"log_days":"30"}}}})",
       prefix + "string into field PlanLimits.log_days of type integer"},
      {as(LogEntry{}), R"({"destination":"me@b.com"})",
       prefix + "string into field LogEntry.destination of type LogAddress"},
      {as(Credential{}), R"({"sends_as":[1]})",
       prefix + "number into field Credential.sends_as of type string"},
      {as(Alias{}), "[]", prefix + "array into value of type Alias"},
      {as(Alias{}), R"("x")", prefix + "string into value of type Alias"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = c.decoder(c.json);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
  }
}

TEST(DecodeTest, TextThatIsNotJSONFails) {
  // An empty text and one that breaks off report the same error. Text after a complete value fails
  // too, even when it would be valid JSON by itself.
  const std::pair<std::string, std::string> cases[] = {
      {"", "failed to parse response: unexpected end of JSON input"},
      {"{\"id\":", "failed to parse response: unexpected end of JSON input"},
      {"<html>", "failed to parse response: invalid character '<' looking for beginning of value"},
      {"{} {}", "failed to parse response: invalid character '{' after top-level value"},
  };
  for (const auto& [json, error] : cases) {
    SCOPED_TRACE(json);
    auto result = decode<Domain>(json);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), error);
  }
}

// The service's bytes are kept as they came, also those that are not UTF-8: text output shows
// each such byte as its escape.
TEST(DecodeTest, BytesThatAreNotUTF8AreKept) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and the b would become part of it. The last field mixes all kinds: an escape that becomes two
  // UTF-8 bytes, half a surrogate pair, and a raw byte that is not UTF-8.
  auto d = decode<Domain>(
      "{\"domain\":\"a\xff"
      "b\",\"whitelabel\":\"\xc3\xa9\",\"notification_email\":\"\\u00e9\\ud800\xe9\"}");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->Name,
            "a\xff"
            "b");
  // These two bytes are valid UTF-8 and pass through unchanged, like the invalid one above.
  EXPECT_EQ(d->Whitelabel, "\xc3\xa9");
  // An escape of half a surrogate pair names no character: it stands for U+FFFD.
  EXPECT_EQ(d->NotificationEmail, "\xc3\xa9\xef\xbf\xbd\xe9");
  // decodeObject keeps such bytes as well. The string is taken out with get, because dump() with
  // its default settings throws on text that is not UTF-8.
  auto table = decodeObject("{\"a\":[\"x\xff\"]}");
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ((*table)["a"][0].get<std::string>(), "x\xff");
}

TEST(DecodeTest, ANumberTooLargeForAnyValueFails) {
  // 1e400 is beyond the range of a double, so parsing itself fails before a field is looked at.
  // That is why the error names the number but neither the record nor the key.
  auto d = decode<Alias>(R"({"id":1e400})");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "failed to parse response: number overflow parsing '1e400'");
}

TEST(DecodeEachTest, DecodesInOrderOrNotAtAll) {
  using Items = std::vector<std::string>;
  // Each item is a JSON text of its own, and the result has one record per item at the same index.
  auto aliases = decodeEach<Alias>(Items{R"({"id":1})", R"({"id":2})"});
  ASSERT_TRUE(aliases) << aliases.error().text();
  ASSERT_EQ(aliases->size(), 2u);
  EXPECT_EQ((*aliases)[0].ID, 1);
  EXPECT_EQ((*aliases)[1].ID, 2);

  auto none = decodeEach<Alias>(Items{});
  // No items is a success with an empty list, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Two items are bad here, and the error is that of the earlier one: an array where an alias
  // should be. The good first item is not returned either.
  auto broken = decodeEach<Alias>(Items{R"({"id":1})", R"([1])", R"({"id":"3"})"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(),
            "failed to parse response: json: cannot unmarshal array into value of type Alias");

  // An error inside a record reads as it does from decode; it does not say which item it came
  // from.
  auto badID = decodeEach<Alias>(Items{R"({"id":1})", R"({"id":"2"})"});
  ASSERT_FALSE(badID);
  EXPECT_EQ(badID.error().text(),
            "failed to parse response: json: cannot unmarshal string into field Alias.id of type "
            "integer");
}

TEST(DecodeObjectTest, AnObjectWithWhateverItHoldsOrNothing) {
  struct Case {
    std::string answer;
    std::string want;  // the table as compact JSON, or the error
  };
  // The table comes out with its keys sorted, so b, a, d turns into a, b, d. The large integer is
  // above INT64_MAX but fits an unsigned 64-bit value and keeps all its digits. A null, with or
  // without space around it, gives an empty table, while other values that are not objects fail.
  const Case cases[] = {
      {R"({"b":[1,{"c":null}],"a":12345678901234567890,"d":"\u00e9"})",
       R"({"a":12345678901234567890,"b":[1,{"c":null}],"d":"é"})"},
      {" null ", "{}"},
      {"[{}]", "failed to parse response: json: cannot unmarshal array into value of type object"},
      {"\"text\"",
       "failed to parse response: json: cannot unmarshal string into value of type object"},
      {"", "failed to parse response: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto table = decodeObject(c.answer);
    // One comparison serves both outcomes: a table that should have failed shows its JSON against
    // the expected error, and an unexpected error shows its text.
    EXPECT_EQ(table ? table->dump() : table.error().text(), c.want);
  }
}

}  // namespace
}  // namespace odx::httpapi
