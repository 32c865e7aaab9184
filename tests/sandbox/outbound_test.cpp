// The outbound queue: sending now and later, the log entries, the scheduled copies, the
// idempotency key, and what the queue refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sandbox/state.h"
#include "sandbox_fixture.h"
#include "support/base64.h"

namespace odx::sandbox::testing {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

constexpr char kOutbound[] = "/v1/domains/example.com/outbound";
// Sits where a domain's name would stand in the path. It can't collide with a connected domain,
// because a domain name needs at least one dot.
constexpr char kScheduled[] = "/v1/domains/scheduled-sends";

// An RFC 3339 time this far from the sandbox's now, to the second.
std::string fromNow(RunningSandbox& sandbox, Clock::duration ahead) {
  return rfc3339(sandbox.clock().now() + ahead);
}

json address(const std::string& email, const std::string& name = "") {
  json object{{"email", email}};
  // Without a name the field is left out, not sent as an empty string.
  if (!name.empty()) object["name"] = name;
  return object;
}

// A body the queue takes: from example.com to one recipient, with a subject and a text.
json outboundBody(json extra = json::object()) {
  // The braces round address() make "to" an array of one recipient.
  json body{{"from", address("hello@example.com")},
            {"to", {address("guest@example.net")}},
            {"subject", "Hello"},
            {"text_body", "Hi there."}};
  // Replaces top-level fields whole: a "to" in extra takes the place of the default list and isn't
  // added to it. A null in extra is sent as null and doesn't remove the field, so a test that
  // needs a field gone has to erase it.
  body.update(extra);
  return body;
}

// An empty key means that no Idempotency-Key header is sent. For another domain both the path and
// the body's "from" have to change, because the sender must belong to the domain in the path.
Answer send(const RunningSandbox& sandbox, const json& body, const std::string& key = "",
            const std::string& path = kOutbound) {
  httplib::Headers headers;
  if (!key.empty()) headers.emplace("Idempotency-Key", key);
  return sandbox.call("POST", path, body.dump(), kTestKey, headers);
}

// Keeps the order of the answer: the recipients of "to" first, then "cc", then "bcc".
std::vector<std::string> logIds(const Answer& queued) {
  std::vector<std::string> ids;
  for (const auto& log : queued.body["logs"]) ids.push_back(log["log_id"]);
  return ids;
}

// The fields of a list's items, page after page, following the cursor with this page size.
std::vector<std::string> listAll(const RunningSandbox& sandbox, const std::string& query,
                                 const std::string& field, int limit) {
  std::vector<std::string> out;
  std::string cursor;
  // The bound of 20 pages turns a cursor that leads nowhere into a failure instead of an endless
  // loop. With a limit of 1 it also means that a list for this helper may hold at most 20 items.
  for (int pages = 0; pages < 20; ++pages) {
    std::string path = std::string(kScheduled) + "?limit=" + std::to_string(limit) + query;
    // The cursor goes into the URL as it is, so it must be made of characters that need no
    // escaping there.
    if (!cursor.empty()) path += "&cursor=" + cursor;
    Answer page = sandbox.get(path);
    EXPECT_EQ(page.status, 200) << page.text;
    for (const auto& item : page.body["data"]) out.push_back(item[field]);
    // Whether there is more is decided by has_more, and next_cursor is read only when that is
    // true.
    if (!page.body["has_more"].get<bool>()) return out;
    cursor = page.body["next_cursor"];
  }
  ADD_FAILURE() << "the list never ended";
  return out;
}

// Gives the body without checking the status, so with an unknown id the result is a problem and
// not an entry, and the caller's comparisons fail.
json logEntry(const RunningSandbox& sandbox, const std::string& id,
              const std::string& domain = "example.com") {
  return sandbox.get("/v1/domains/" + domain + "/logs/" + id).body;
}

TEST(SandboxOutbound, SendingNowLogsOneDeliveredEntryPerRecipientInOrder) {
  RunningSandbox sandbox;
  Answer queued =
      send(sandbox, outboundBody({{"from", address("hello@example.com", "Ana Lima")},
                                  {"to", {address("a@example.net"), address("b@example.net")}},
                                  {"cc", {address("c@example.org", "Cy")}},
                                  {"bcc", {address("d@example.org")}},
                                  {"reply_to", address("desk@example.com")},
                                  {"metadata", {{"order", "1182"}}}}));

  ASSERT_EQ(queued.status, 202) << queued.text;
  EXPECT_EQ(queued.body["status"], "queued");
  // An email sent at once has no send_at at all, not an empty one.
  EXPECT_FALSE(queued.body.contains("send_at"));
  ASSERT_EQ(queued.body["logs"].size(), 4u);
  // Four recipients over three fields give four entries, and the blind copy is logged like the
  // others.
  std::vector<std::string> recipients;
  for (const auto& log : queued.body["logs"]) recipients.push_back(log["recipient"]);
  EXPECT_EQ(recipients, (std::vector<std::string>{"a@example.net", "b@example.net", "c@example.org",
                                                  "d@example.org"}));

  // Index 2 is the "cc" recipient, the only one with a name, so the entry shows that names are
  // kept for recipients too.
  json entry = logEntry(sandbox, logIds(queued)[2]);
  EXPECT_EQ(entry["kind"], "outbound");
  EXPECT_EQ(entry["subject"], "Hello");
  EXPECT_EQ(entry["sender"], json({{"name", "Ana Lima"}, {"email", "hello@example.com"}}));
  EXPECT_EQ(entry["recipient"], json({{"name", "Cy"}, {"email", "c@example.org"}}));
  // Events are in order of time, so the last one is the present state.
  EXPECT_EQ(entry["events"].back()["status"], "delivered");
  // One email: every copy carries its Message-ID.
  EXPECT_EQ(logEntry(sandbox, logIds(queued)[0])["message_id"], entry["message_id"]);
  // Sending now leaves nothing waiting.
  EXPECT_EQ(sandbox.get(kScheduled).body["data"], json::array());
}

TEST(SandboxOutbound, TemplatesFillTheirTagsAndAMissingValueStaysEmpty) {
  RunningSandbox sandbox;
  struct Case {
    json tmpl;
    json extra;
    std::string subject;
  };
  // The second case gives no data: the tag in the subject becomes empty and the space before it
  // stays. The third shows that a subject in the request wins over the template's.
  const Case cases[] = {
      {{{"name", "receipt"}, {"data", {{"order", "1182"}, {"total", "€ 40"}}}},
       json::object(),
       "Your receipt for order 1182"},
      {{{"name", "receipt"}}, json::object(), "Your receipt for order "},
      {{{"name", "welcome"}, {"data", {{"name", "Ana"}}}},
       {{"subject", "Our own subject"}},
       "Our own subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl.dump());
    json body = outboundBody(c.extra);
    // Taken out so that the template alone supplies the text. FieldsAtFaultAreNamed sends
    // templates beside a text_body, and there "template" is among the fields at fault.
    body.erase("text_body");
    // The default "Hello" has to go as well, or it would win over the template's subject. A
    // subject set by the case stays.
    if (!c.extra.contains("subject")) body.erase("subject");
    body["template"] = c.tmpl;
    Answer queued = send(sandbox, body);
    ASSERT_EQ(queued.status, 202) << queued.text;
    EXPECT_EQ(logEntry(sandbox, logIds(queued)[0])["subject"], c.subject);
  }
}

TEST(SandboxOutbound, ScheduledCopiesAreListedSoonestFirstPagedAndByDomain) {
  RunningSandbox sandbox;
  // Set by hand because a domain without sendingReady is refused with 409, as
  // ADomainThatCantSendIsRefused shows for example.net.
  sandbox.server().withState(
      [](State& state) { state.findDomain("example.org")->sendingReady = true; });
  // Worked out once, so that the comparison with send_at below uses exactly the time that was
  // sent.
  const std::string early = fromNow(sandbox, hours(1));
  // The emails are queued for five, one and three hours ahead, so a list in the order of queueing
  // would differ from one sorted by time.
  send(sandbox, outboundBody({{"send_at", fromNow(sandbox, hours(5))},
                              {"to", {address("late@example.net")}}}));
  send(sandbox,
       outboundBody({{"send_at", early},
                     {"to", {address("early1@example.net"), address("early2@example.net")}}}));
  send(sandbox,
       outboundBody({{"from", address("ops@example.org", "Lima, Ana")},
                     {"send_at", fromNow(sandbox, hours(3))},
                     {"to", {address("org@example.net")}}}),
       "", "/v1/domains/example.org/outbound");
  send(sandbox, outboundBody());  // now: not listed

  const std::vector<std::string> soonestFirst = {"early1@example.net", "early2@example.net",
                                                 "org@example.net", "late@example.net"};
  EXPECT_EQ(listAll(sandbox, "", "recipient", 250), soonestFirst);
  // With one item to a page, a page ends between early1 and early2, which share the same send_at.
  // The cursor must therefore tell copies with equal times apart, or one would be skipped or
  // repeated.
  EXPECT_EQ(listAll(sandbox, "", "recipient", 1), soonestFirst);
  // The domain in the filter is found without regard to case.
  EXPECT_EQ(listAll(sandbox, "&domain=EXAMPLE.org", "recipient", 1),
            std::vector<std::string>{"org@example.net"});
  EXPECT_EQ(
      listAll(sandbox, "&domain=example.com", "recipient", 2),
      (std::vector<std::string>{"early1@example.net", "early2@example.net", "late@example.net"}));
  // In this list the sender is a single string, not an object as in the log: the bare address when
  // there is no name.
  EXPECT_EQ(listAll(sandbox, "&domain=example.com", "sender", 250).front(), "hello@example.com");
  // The comma in the name would otherwise separate two addresses, so the name is put in quotes.
  EXPECT_EQ(listAll(sandbox, "&domain=example.org", "sender", 250).front(),
            "\"Lima, Ana\" <ops@example.org>");

  json first = sandbox.get(kScheduled).body["data"][0];
  EXPECT_EQ(first["domain"], "example.com");
  EXPECT_EQ(first["status"], "scheduled");
  EXPECT_EQ(first["send_at"], early);

  // A cursor of the filtered list is not one of the whole list.
  Answer page = sandbox.get(std::string(kScheduled) + "?limit=1&domain=example.com");
  // The cursor comes from the list filtered by domain and is used here without the filter. It is
  // refused with 422 instead of giving a page from the wrong place.
  Answer other = sandbox.get(std::string(kScheduled) +
                             "?cursor=" + page.body["next_cursor"].get<std::string>());
  EXPECT_EQ(other.status, 422);
}

TEST(SandboxOutbound, ACancelledCopyLeavesTheListAndItsLogEntrySaysSo) {
  RunningSandbox sandbox;
  const std::string sendAt = fromNow(sandbox, hours(2));
  Answer queued =
      send(sandbox, outboundBody({{"send_at", sendAt},
                                  {"to", {address("a@example.net"), address("b@example.net")}}}));
  ASSERT_EQ(queued.status, 202) << queued.text;
  EXPECT_EQ(queued.body["status"], "scheduled");
  EXPECT_EQ(queued.body["send_at"], sendAt);
  // The id of a copy's log entry also names the scheduled copy, so the same id serves to read the
  // log and to cancel.
  std::string id = logIds(queued)[0];
  EXPECT_EQ(logEntry(sandbox, id)["events"].back()["status"], "scheduled");

  Answer cancelled = sandbox.del(std::string(kScheduled) + "/" + id);
  ASSERT_EQ(cancelled.status, 200) << cancelled.text;
  EXPECT_EQ(cancelled.body["log_id"], id);
  EXPECT_EQ(cancelled.body["recipient"], "a@example.net");
  EXPECT_EQ(cancelled.body["status"], "cancelled");
  EXPECT_EQ(logEntry(sandbox, id)["events"].back()["status"], "cancelled");
  EXPECT_EQ(listAll(sandbox, "", "log_id", 250), std::vector<std::string>{logIds(queued)[1]});

  Answer again = sandbox.del(std::string(kScheduled) + "/" + id);
  // A copy cancelled before is a conflict, while an id that isn't known gets 404 below.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["detail"], "The email to a@example.net is cancelled already.");
  EXPECT_EQ(sandbox.del(std::string(kScheduled) + "/log_nothere").status, 404);
}

TEST(SandboxOutbound, AWaitingCopyGoesOutWhenItsTimeComes) {
  RunningSandbox sandbox;
  Answer queued = send(sandbox, outboundBody({{"send_at", fromNow(sandbox, minutes(30))}}));
  ASSERT_EQ(queued.status, 202) << queued.text;
  std::string id = logIds(queued)[0];
  // Half an hour passes, and not yet is it sent; then it is.
  sandbox.clock().advance(minutes(30) - std::chrono::seconds(1));
  // At 29 minutes and 59 seconds the copy still waits.
  EXPECT_EQ(sandbox.get(kScheduled).body["data"].size(), 1u);
  // Reaches the exact send time, which already counts as due.
  sandbox.clock().advance(std::chrono::seconds(1));

  // The test doesn't wait: moving the sandbox's clock is enough for the next request to find the
  // copy sent.
  EXPECT_EQ(sandbox.get(kScheduled).body["data"], json::array());
  json events = logEntry(sandbox, id)["events"];
  // The first event is from the scheduling, the second from the sending. ASSERT guards the index
  // below.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "delivered");
  Answer late = sandbox.del(std::string(kScheduled) + "/" + id);
  EXPECT_EQ(late.status, 409);
  // Only the start is compared, because the message goes on with a time.
  EXPECT_TRUE(late.body["detail"].get<std::string>().starts_with(
      "The email to guest@example.net went out at "))
      << late.text;
}

TEST(SandboxOutbound, TheSameKeyAndBodyQueueOnce) {
  RunningSandbox sandbox;
  json body = outboundBody({{"to", {address("a@example.net"), address("b@example.net")}}});
  Answer first = send(sandbox, body, "key-1");
  ASSERT_EQ(first.status, 202) << first.text;

  Answer again = send(sandbox, body, "key-1");
  EXPECT_EQ(again.status, 202);
  // The repeat gets the first answer back word for word, with the same log ids.
  EXPECT_EQ(again.text, first.text);
  // Two entries, one for each recipient of the first send; the repeat added none.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs").body["data"].size(), 2u);

  // The same key with another email, or for another domain, is refused.
  Answer other = send(sandbox, outboundBody({{"subject", "Other"}}), "key-1");
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body["code"], "idempotency_key_reused");
  // Without a key, or with a new one, every send is a new email.
  EXPECT_EQ(send(sandbox, body).status, 202);
  EXPECT_EQ(send(sandbox, body, "key-2").status, 202);
  // Three emails to two recipients each make six: the first, the one without a key and the one
  // with key-2. The repeat and the refused send left no entry.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs").body["data"].size(), 6u);

  // A day later the key is forgotten.
  sandbox.clock().advance(hours(24));
  // The same key and the same other email that got 409 above are accepted after 24 hours, as a new
  // email with log ids of its own.
  Answer later = send(sandbox, outboundBody({{"subject", "Other"}}), "key-1");
  EXPECT_EQ(later.status, 202) << later.text;
  EXPECT_NE(logIds(later), logIds(first));

  // A key of 256 characters is refused as a bad request with 400, not with the 422 used for fields
  // of the body.
  EXPECT_EQ(send(sandbox, body, std::string(256, 'k')).status, 400);
}

TEST(SandboxOutbound, FieldsAtFaultAreNamed) {
  RunningSandbox sandbox;
  struct Case {
    json body;
    std::vector<std::string> fields;
  };
  // Scheduling has a furthest time, and 73 hours ahead is beyond it.
  const std::string tooLate = fromNow(sandbox, hours(73));
  // Lists are counted from 0, so "to[2]" is the third recipient, the number 7. A null "to" counts
  // as not given and passes when there is a "bcc", while an empty "to" without other recipients is
  // at fault. The first send_at has no "T" and no offset, so it isn't an RFC 3339 time; the others
  // lie in the past or too far ahead. Values of a template's data and of the metadata must be
  // strings, so the number 1182 is refused.
  const Case cases[] = {
      {json::object(), {"from", "to", "text_body", "subject"}},
      {outboundBody({{"from", address("hello@example.net")}}), {"from.email"}},
      {outboundBody({{"from", "hello@example.com"}}), {"from"}},
      {outboundBody({{"to", {address("a@example.net"), address("not an address"), 7}}}),
       {"to[1].email", "to[2]"}},
      {outboundBody({{"to", json::array()}}), {"to"}},
      {outboundBody({{"to", nullptr}, {"bcc", {address("b@example.net")}}}), {}},
      {outboundBody({{"reply_to", address("")}}), {"reply_to.email"}},
      {outboundBody({{"template", {{"name", "nope"}}}}), {"template.name", "template"}},
      {outboundBody({{"template", {{"name", "receipt"}, {"data", {{"order", 1182}}}}}}),
       {"template.data.order", "template"}},
      {outboundBody({{"text_body", ""}}), {"text_body"}},
      {outboundBody({{"subject", nullptr}}), {"subject"}},
      {outboundBody({{"send_at", "2026-11-04 09:00"}}), {"send_at"}},
      {outboundBody({{"send_at", fromNow(sandbox, -minutes(5))}}), {"send_at"}},
      {outboundBody({{"send_at", tooLate}}), {"send_at"}},
      {outboundBody({{"attachments",
                      {{{"filename", "a.pdf"}, {"content_base64", "not base64"}},
                       {{"filename", ""}, {"content_base64", ""}},
                       "b.pdf"}}}),
       {"attachments[0].content_base64", "attachments[1].filename", "attachments[2]"}},
      {outboundBody({{"metadata", {{"order", 1182}}}}), {"metadata.order"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = send(sandbox, c.body);
    // No fields means that the queue must accept the body. Just one case is like that.
    if (c.fields.empty()) {
      EXPECT_EQ(answer.status, 202) << answer.text;
      continue;
    }
    EXPECT_EQ(answer.status, 422) << answer.text;
    EXPECT_EQ(answer.fields(), c.fields);
  }
  Answer unknown =
      send(sandbox, outboundBody({{"template", {{"name", "nope"}}}, {"text_body", nullptr}}));
  // The null text_body stands for none given. The message lists the templates the domain does
  // have.
  EXPECT_EQ(unknown.body["errors"][0]["detail"],
            "example.com has no template \"nope\"; it has receipt and welcome.");
  // The one entry belongs to the accepted case with its single "bcc" recipient. The refused bodies
  // left nothing in the log, even those with some valid recipients.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com/logs").body["data"].size(), 1u);
}

TEST(SandboxOutbound, ADomainThatCantSendIsRefused) {
  struct Case {
    std::string domain;
    // Applied to the state before the request; nullptr leaves the seed as it is.
    std::function<void(State&)> change;
    int status;
    std::string detail;
  };
  // For old-shop.example sendingReady is set to true so that missing DNS records can't be the
  // reason for the refusal, and the frozen domain's own 403 is what shows.
  const Case cases[] = {
      {"example.com", [](State& state) { state.account.limits.sendsAMonth = 0; }, 403,
       "Your plan doesn't include sending; upgrade to send email."},
      {"example.net", nullptr, 409,
       "example.net can't send yet: its DNS records for sending aren't in place. Check them, "
       "then try again."},
      {"old-shop.example",
       [](State& state) { state.findDomain("old-shop.example")->sendingReady = true; }, 403,
       "old-shop.example is frozen, so it can't send email."},
      {"nope.example", nullptr, 404, "We don't know the domain nope.example on your account."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    // A new sandbox for each case, so that a change such as a monthly allowance of 0 doesn't reach
    // the cases after it.
    RunningSandbox fresh;
    // Calling an empty std::function throws, so the cases without a change are left out here.
    if (c.change) fresh.server().withState(c.change);
    // The sender's address is on the same domain as the path. Otherwise the answer could be about
    // from.email, not about the domain.
    Answer answer = send(fresh, outboundBody({{"from", address("hello@" + c.domain)}}), "",
                         "/v1/domains/" + c.domain + "/outbound");
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(answer.body["detail"], c.detail);
  }
}

TEST(SandboxOutbound, AttachmentsHaveALimitOfTheirOwn) {
  RunningSandbox sandbox;
  // Takes sizes in bytes before encoding and makes one attachment for each, so the numbers in the
  // calls are those the limit is measured by.
  auto withAttachments = [](std::vector<size_t> sizes) {
    json attachments = json::array();
    for (size_t size : sizes) {
      std::string content;
      appendBase64(content, std::string(size, 'x'));
      attachments.push_back({{"filename", "file.bin"}, {"content_base64", content}});
    }
    return outboundBody({{"attachments", attachments}});
  };
  // More than the 1 MiB other requests may carry.
  EXPECT_EQ(send(sandbox, withAttachments({2 << 20})).status, 202);

  // The limit counts the bytes decoded, of every attachment together. (It is lowered here, so
  // that the test needn't send 40 MiB.)
  sandbox.server().withState([](State& state) { state.maxAttachmentBytes = 1500; });
  // 1000 + 500 is exactly the limit and still passes. In base64 the two take 1336 + 668 = 2004
  // characters, so a count of the encoded text would refuse them.
  EXPECT_EQ(send(sandbox, withAttachments({1000, 500})).status, 202);
  // One byte more, 1501 in all. Neither attachment is over the limit alone, so only the sum can be
  // the reason.
  Answer over = send(sandbox, withAttachments({1000, 501}));
  EXPECT_EQ(over.status, 413);
  // The status is the same as for an oversized request body, but the code differs from
  // payload_too_large, so a client can tell which limit it met.
  EXPECT_EQ(over.body["code"], "attachments_too_large");
  EXPECT_EQ(over.body["detail"],
            "The attachments come to more than 1500 bytes. Send large files as links instead.");
}

}  // namespace
}  // namespace odx::sandbox::testing
