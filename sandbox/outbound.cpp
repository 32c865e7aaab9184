// The outbound queue: sending from a domain (POST /domains/{domain}/outbound), the copies that
// wait for their send time (GET /domains/scheduled-sends), and cancelling one of them
// (DELETE /domains/scheduled-sends/{id}).
#include "sandbox/outbound.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "sandbox/dns.h"
#include "sandbox/paging.h"
#include "sandbox/routes.h"
#include "sandbox/state.h"
#include "sandbox/validate.h"
#include "support/base64.h"
#include "support/quote.h"
#include "support/rfc3339.h"

namespace odx::sandbox {

namespace {

using std::chrono::hours;
using std::chrono::seconds;

// The messages in readSendAt spell out 72 hours, so they must change along with this.
constexpr auto kMostAhead = hours(72);
// How long sendEmail remembers an Idempotency-Key, counted from the send that first used it.
constexpr auto kKeyLifetime = hours(24);
constexpr size_t kMaxKeyLength = 255;
// Shared by queue and sendDueCopies, so that an email sent at once and one sent later read the
// same in the log.
constexpr std::string_view kDelivered =
    "250 2.0.0 Accepted. The sandbox sends nothing out: the email stayed on this computer.";

// Adds the errors found inside a nested object to the outer fields, under the object's name.
void addNested(Fields& fields, const std::string& at, Fields& inner) {
  // An error on "email" inside "to[1]" becomes one on "to[1].email". The details are moved out of
  // inner but its entries stay, so callers can still ask inner.ok() afterwards.
  for (FieldError& e : inner.errors()) fields.add(at + "." + e.Field, std::move(e.Detail));
}

// {"email", "name"} at `at`: the address checked, the name optional.
std::optional<LogAddress> readAddress(Fields& fields, const nlohmann::json& value,
                                      const std::string& at) {
  // Every failure here is recorded in the outer fields, so a caller needs no error of its own when
  // it gets nothing back.
  if (!value.is_object()) {
    fields.add(at, fmt::format("Must be an object with \"email\" and \"name\", not {}.",
                               jsonTypeName(value)));
    return std::nullopt;
  }
  Fields inner(value);
  std::optional<std::string> email = inner.text("email");
  std::optional<std::string> name = inner.text("name");
  // The address is checked only when both members could be read, so that one of the wrong type
  // isn't also reported as missing.
  if (inner.ok()) {
    if (!email) {
      inner.add("email", "Give the address.");
    } else if (auto problem = emailProblem(*email)) {
      inner.add("email", *problem);
    }
  }
  addNested(fields, at, inner);
  if (!inner.ok()) return std::nullopt;
  // Reaching this line means the address was given: a missing one has added an error above, so
  // reading through email is sound.
  return LogAddress{name.value_or(""), *email};
}

// The addresses of a recipient list; `given` counts its entries, good or not.
std::vector<LogAddress> readRecipients(Fields& fields, const std::string& key, size_t& given) {
  std::vector<LogAddress> addresses;
  const nlohmann::json* list = fields.list(key);
  if (!list) return addresses;
  // Counted before the entries are checked. A list whose one address is bad then gets the error
  // for that address, and readEmail doesn't add that there are no recipients.
  given += list->size();
  for (size_t i = 0; i < list->size(); ++i) {
    if (auto address = readAddress(fields, (*list)[i], fmt::format("{}[{}]", key, i))) {
      addresses.push_back(std::move(*address));
    }
  }
  return addresses;
}

// The template a request names and the values for its tags. The record points into the domain's
// own list, so it is good only while that list is unchanged; readEmail uses it up before it
// returns.
struct ChosenTemplate {
  const TemplateRecord* record = nullptr;
  std::map<std::string, std::string> data;
};

// Ends the error for an unknown template: "it has none", "it has a", or "it has a, b and c" for
// three. The last name is taken off the list first, so that the join puts commas between the
// others only.
std::string templateNames(const DomainRecord& domain) {
  if (domain.templates.empty()) return "it has none";
  std::vector<std::string> names;
  for (const TemplateRecord& t : domain.templates) names.push_back(t.name);
  std::string last = names.back();
  names.pop_back();
  if (names.empty()) return "it has " + last;
  return fmt::format("it has {} and {}", fmt::join(names, ", "), last);
}

// "template": {"name": one of the domain's templates, "data": {tag: text}}.
std::optional<ChosenTemplate> readTemplate(Fields& fields, const DomainRecord& domain) {
  // Nothing comes back both when there is no template and when it is faulty. readEmail tells the
  // two apart by looking at the body itself.
  const nlohmann::json* object = fields.object("template");
  if (!object) return std::nullopt;
  Fields inner(*object);
  ChosenTemplate chosen;
  std::optional<std::string> name = inner.text("name");
  if (const nlohmann::json* data = inner.object("data")) {
    // Each value that isn't text gets its own error, such as one on "template.data.name", and the
    // loop goes on so that all of them are reported together.
    for (const auto& [tag, value] : data->items()) {
      if (value.is_string()) {
        chosen.data[tag] = value.get<std::string>();
      } else {
        inner.add("data." + tag, fmt::format("Must be a string, not {}.", jsonTypeName(value)));
      }
    }
  }
  if (!name || name->empty()) {
    // A missing name is reported only when nothing else in the object is wrong, so a name of the
    // wrong type gets one error, not two.
    if (inner.ok()) inner.add("name", "Give the template's name.");
  } else {
    auto found = std::find_if(domain.templates.begin(), domain.templates.end(),
                              [&](const TemplateRecord& t) { return t.name == *name; });
    if (found == domain.templates.end()) {
      inner.add("name", fmt::format("{} has no template {}; {}.", domain.name, quote(*name),
                                    templateNames(domain)));
    } else {
      chosen.record = &*found;
    }
  }
  addNested(fields, "template", inner);
  // Past this check the record is never null, because both a missing name and an unknown one have
  // added an error. readEmail relies on that.
  if (!inner.ok()) return std::nullopt;
  return chosen;
}

// The text with each {{tag}} replaced by its value, or by nothing when it has none.
std::string fillTags(std::string_view text, const std::map<std::string, std::string>& data) {
  std::string out;
  // In "Hi {{name}}!" the opening braces are at 3 and the closing ones at 9, so "Hi " is copied,
  // the 4 characters from 5 are looked up, and the scan goes on at 11 with "!". A value put in is
  // not scanned again, so braces inside it stay as they are.
  for (size_t pos = 0; pos < text.size();) {
    size_t open = text.find("{{", pos);
    size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    // With no opening braces left, or none that are closed, the rest of the text is copied as it
    // stands.
    if (close == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    // The tag is looked up exactly as written, so spaces inside the braces are part of its name.
    auto value = data.find(std::string(text.substr(open + 2, close - open - 2)));
    if (value != data.end()) out += value->second;
    pos = close + 2;
  }
  return out;
}

// "send_at": an RFC 3339 time from now to 72 hours ahead.
std::optional<Clock::time_point> readSendAt(Fields& fields, Clock::time_point now) {
  std::optional<std::string> text = fields.text("send_at");
  // No result means either that no time was given or that it was bad; only the errors in fields
  // tell them apart, so readEmail must check those before it uses the email.
  if (!text) return std::nullopt;
  std::optional<RFC3339Time> time = parseRFC3339(*text);
  if (!time) {
    fields.add("send_at", "Write the time as RFC 3339, such as 2026-11-04T09:00:00Z.");
    return std::nullopt;
  }
  Clock::time_point at = Clock::from_time_t(time->instant);
  // The time has whole seconds; so does the present it is compared with.
  if (at < std::chrono::floor<seconds>(now)) {
    fields.add("send_at", "This time has passed. Give one within the next 72 hours.");
  } else if (at > now + kMostAhead) {
    fields.add("send_at",
               "This is more than 72 hours ahead. Give a time within the next 72 hours.");
  } else {
    return at;
  }
  return std::nullopt;
}

// "attachments": [{"filename", "content_base64"}]; the bytes they decode to, all together.
size_t readAttachments(Fields& fields) {
  // Only sizes are worked out, and no attachment is kept. The total has meaning once fields holds
  // no errors, since a faulty item adds nothing or only a part; sendEmail compares it with the
  // limit after that.
  size_t bytes = 0;
  const nlohmann::json* list = fields.list("attachments");
  if (!list) return bytes;
  for (size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& item = (*list)[i];
    std::string at = fmt::format("attachments[{}]", i);
    if (!item.is_object()) {
      fields.add(at, fmt::format("Must be an object with \"filename\" and \"content_base64\", "
                                 "not {}.",
                                 jsonTypeName(item)));
      continue;
    }
    Fields inner(item);
    std::optional<std::string> filename = inner.text("filename");
    if (inner.ok() && (!filename || filename->empty()))
      inner.add("filename", "Give the file's name.");
    // Read where it is: the content may be tens of MiB.
    auto content = item.find("content_base64");
    if (content == item.end() || content->is_null()) {
      inner.add("content_base64", "Give the file's bytes in Base64.");
    } else if (!content->is_string()) {
      inner.add("content_base64", fmt::format("Must be a string, not {}.", jsonTypeName(*content)));
    } else if (auto size = base64DecodedSize(content->get_ref<const std::string&>())) {
      bytes += *size;
    } else {
      inner.add("content_base64", "Write the bytes in standard Base64, padded with \"=\".");
    }
    addNested(fields, at, inner);
  }
  return bytes;
}

// "metadata": {key: text}, kept by nothing in the sandbox but checked as the service does.
void readMetadata(Fields& fields) {
  // Nothing is returned, because the only effect is an error for each value that isn't a string.
  const nlohmann::json* metadata = fields.object("metadata");
  if (!metadata) return;
  for (const auto& [key, value] : metadata->items()) {
    if (!value.is_string()) {
      fields.add("metadata." + key, fmt::format("Must be a string, not {}.", jsonTypeName(value)));
    }
  }
}

// The address as an email's header writes it: the name first when there is one, in quotes
// when it holds characters a plain name can't.
std::string headerText(const LogAddress& address) {
  if (address.name.empty()) return address.email;
  // Letters, digits, spaces and the listed signs may stand without quotes, and so may the bytes of
  // UTF-8 characters. The cast is needed because char may be signed, which would make those bytes
  // negative. A comma or a full stop brings the quotes: Smith, Jo is written as "Smith, Jo" before
  // the address.
  bool plain = std::all_of(address.name.begin(), address.name.end(), [](char c) {
    return isAlphanumericASCII(c) || static_cast<unsigned char>(c) >= 0x80 ||
           std::string_view(" !#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
  });
  if (plain) return fmt::format("{} <{}>", address.name, address.email);
  std::string quoted = "\"";
  for (char c : address.name) {
    // Inside quotes these two characters need a backslash before them, or a quote in the name
    // would end the quoted text early.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("{}\" <{}>", quoted, address.email);
}

// The email as the request describes it, once every field is good.
struct OutboundEmail {
  LogAddress from;
  // An address given twice is kept twice, and so gets two log entries.
  std::vector<LogAddress> recipients;  // to, then cc, then bcc
  std::string subject;
  // Empty means that the email goes out at once.
  std::optional<Clock::time_point> sendAt;
  // The decoded size of all attachments together; their contents are not kept.
  size_t attachmentBytes = 0;
};

std::expected<OutboundEmail, Problem> readEmail(const nlohmann::json& body,
                                                const DomainRecord& domain, Clock::time_point now) {
  // Every field is read before the errors are looked at, so one answer names all that is wrong.
  // The email may be half filled until then, and is returned only when there are no errors.
  Fields fields(body);
  OutboundEmail email;
  // A key that is present and not null.
  auto given = [&](const char* key) -> const nlohmann::json* {
    auto it = body.find(key);
    return it == body.end() || it->is_null() ? nullptr : &*it;
  };
  if (const nlohmann::json* from = given("from"); !from) {
    fields.add("from", "Give the address to send from.");
  } else if (auto sender = readAddress(fields, *from, "from")) {
    // The view looks into the sender's own string, so the domain must be compared before the
    // sender is moved into the email below.
    std::string_view address = sender->email;
    // Taken from after the last @ and compared without regard to case. The whole of it must equal
    // the domain's name, so an address on a subdomain is refused.
    if (!equalFoldASCII(address.substr(address.rfind('@') + 1), domain.name)) {
      fields.add("from.email", fmt::format("Send from an address on {}.", domain.name));
    }
    email.from = std::move(*sender);
  }
  size_t recipients = 0;
  for (const char* key : {"to", "cc", "bcc"}) {
    std::vector<LogAddress> list = readRecipients(fields, key, recipients);
    // This order decides the order of the log entries and of the answer's "logs".
    email.recipients.insert(email.recipients.end(), list.begin(), list.end());
  }
  if (recipients == 0) fields.add("to", "Give at least one recipient in to, cc or bcc.");
  // Checked for errors only; the address is not kept.
  if (const nlohmann::json* replyTo = given("reply_to")) readAddress(fields, *replyTo, "reply_to");
  std::optional<std::string> subject = fields.text("subject");
  std::optional<std::string> text = fields.text("text_body");
  std::optional<std::string> html = fields.text("html_body");
  bool hasBody = (text && !text->empty()) || (html && !html->empty());
  // Asked of the body and not of readTemplate's result, so a template that is given but faulty
  // gets its own error and not also a demand for a text_body or a subject.
  bool templateGiven = given("template") != nullptr;
  std::optional<ChosenTemplate> chosen = readTemplate(fields, domain);
  if (templateGiven && hasBody) {
    fields.add("template", "Give a template, or a text_body and an html_body, not both.");
  } else if (!templateGiven && !hasBody) {
    fields.add("text_body", "Give a text_body, an html_body or a template.");
  }
  // A subject in the request wins over the template's. An empty one counts as none, so it falls
  // back to the template's with its tags filled in.
  if (subject && !subject->empty()) {
    email.subject = *subject;
  } else if (chosen) {
    email.subject = fillTags(chosen->record->subject, chosen->data);
  } else if (!templateGiven) {
    fields.add("subject", "Give a subject.");
  }
  email.sendAt = readSendAt(fields, now);
  email.attachmentBytes = readAttachments(fields);
  readMetadata(fields);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));
  return email;
}

// Why a domain can't send now, or nothing when it can.
std::optional<Problem> sendingProblem(const State& state, const DomainRecord& domain) {
  // The order decides which reason is given when several hold: the plan first, then a block, then
  // the DNS records. A domain that is both banned and frozen is called blocked.
  if (state.account.limits.sendsAMonth <= 0) {
    return planLimit("Your plan doesn't include sending; upgrade to send email.");
  }
  if (domain.banned || domain.frozen) {
    return problemOf(403, "domain_blocked",
                     fmt::format("{} is {}, so it can't send email.", domain.name,
                                 domain.banned ? "blocked" : "frozen"));
  }
  if (!domain.sendingReady) {
    return problemOf(409, "sending_not_ready",
                     fmt::format("{} can't send yet: its DNS records for sending aren't in place. "
                                 "Check them, then try again.",
                                 domain.name));
  }
  return std::nullopt;
}

// Writes one log entry per recipient, and a waiting copy for each when the email has a send
// time; answers with the queued email.
Reply queue(State& state, DomainRecord& domain, const OutboundEmail& email, Clock::time_point now) {
  // One Message-ID covers the whole email, while each recipient gets a log id of its own. Two
  // recipients therefore make two entries that share a message_id.
  const std::string messageId = newMessageId();
  const std::string sender = headerText(email.from);
  Json logs = Json::array();
  for (const LogAddress& recipient : email.recipients) {
    LogRecord entry;
    entry.id = newLogId();
    entry.createdAt = now;
    entry.kind = "outbound";
    entry.subject = email.subject;
    entry.sender = email.from;
    entry.recipient = recipient;
    entry.messageId = messageId;
    // A scheduled email starts with one event, and sendDueCopies or cancelScheduled adds the next.
    // One sent at once has both its events from the start, with the same time.
    if (email.sendAt) {
      entry.events = {
          {now, "scheduled", fmt::format("Goes out at {}.", rfc3339(*email.sendAt)), ""}};
    } else {
      entry.events = {
          {now, "queued", "Queued to go out now.", ""},
          {now, "delivered", std::string(kDelivered), fmt::format("mx.{}", kServiceZone)}};
    }
    // The reference is good only until the next append to this log, so the id and sequence number
    // are copied out of it within this round.
    const LogRecord& added = appendLog(state, domain, std::move(entry));
    logs.push_back(Json{{"recipient", recipient.email}, {"log_id", added.id}});
    if (email.sendAt) {
      // The log id ties the copy to its entry: cancelling and sending both find the entry by it.
      // The sequence number keeps copies with the same send time in order.
      domain.scheduled.push_back(
          ScheduledCopy{added.id, added.seq, recipient.email, sender, *email.sendAt, "scheduled"});
    }
  }
  Json answer{{"logs", std::move(logs)}, {"status", email.sendAt ? "scheduled" : "queued"}};
  if (email.sendAt) answer["send_at"] = rfc3339(*email.sendAt);
  return jsonReply(answer, 202);
}

// "40 MiB", or "1500 bytes" for a size that isn't whole mebibytes.
std::string sizeText(size_t bytes) {
  // 41943040 bytes divide evenly by 1048576 and give "40 MiB"; 1572864 bytes, a mebibyte and a
  // half, are written as bytes.
  if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

Outcome sendEmail(const Call& call, State& state) {
  // Nothing is logged or queued until every check has passed, so a refused request leaves no trace
  // of an email. The key is looked up before the checks on the domain and the fields, so a repeat
  // gets its first answer even if the domain has been frozen since.
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  const Clock::time_point now = call.now;

  // The same key with the same body gets the first answer again, and nothing more is sent.
  const std::string& key = call.idempotencyKey;
  if (key.size() > kMaxKeyLength) {
    return std::unexpected(badRequest(
        fmt::format("The Idempotency-Key is longer than {} characters.", kMaxKeyLength)));
  }
  // Old keys are dropped on each send, with or without a key of its own, so the map doesn't grow
  // for ever. A key exactly 24 hours old is gone and may be used for a new email.
  std::erase_if(state.idempotentSends,
                [&](const auto& sent) { return sent.second.at + kKeyLifetime <= now; });
  size_t fingerprint = 0;
  if (!key.empty()) {
    // The domain's name is part of it because keys are shared by all domains: the same body sent
    // from another domain is another email. The parsed body is written out afresh, so a repeat
    // that differs only in spacing still matches.
    fingerprint = std::hash<std::string>{}((*domain)->name + "\n" + body->dump());
    if (auto seen = state.idempotentSends.find(key); seen != state.idempotentSends.end()) {
      if (seen->second.fingerprint == fingerprint) return seen->second.reply;
      return std::unexpected(problemOf(
          409, "idempotency_key_reused",
          "This Idempotency-Key came with another email. Use a new key for a new email."));
    }
  }

  if (auto problem = sendingProblem(state, **domain)) return std::unexpected(*problem);
  auto email = readEmail(*body, **domain, now);
  if (!email) return std::unexpected(email.error());
  // Exactly the limit is allowed. The limit comes from the state, so the message is built from
  // that value too.
  if (email->attachmentBytes > state.maxAttachmentBytes) {
    return std::unexpected(
        problemOf(413, "attachments_too_large",
                  fmt::format("The attachments come to more than {}. Send large files as links "
                              "instead.",
                              sizeText(state.maxAttachmentBytes))));
  }
  Reply reply = queue(state, **domain, *email, now);
  // Only an accepted email is remembered. After a refusal the client can correct the request and
  // send it again with the same key.
  if (!key.empty()) state.idempotentSends[key] = IdempotentSend{fingerprint, now, reply};
  return reply;
}

std::string_view reasonFor(std::string_view status) {
  // Any status other than these two reads as cancelled, so a new status needs a line of its own
  // here.
  if (status == "scheduled") return "Waiting for its send time.";
  if (status == "sent") return "Sent at its send time.";
  return "Cancelled at your request.";
}

Json scheduledJSON(const DomainRecord& domain, const ScheduledCopy& copy) {
  return Json{{"log_id", copy.logId},
              {"domain", domain.name},
              {"recipient", copy.recipient},
              {"sender", copy.sender},
              {"send_at", rfc3339(copy.sendAt)},
              {"status", copy.status},
              {"reason", reasonFor(copy.status)}};
}

Outcome listScheduled(const Call& call, State& state) {
  std::string filter;
  // A domain that doesn't exist is no error here: the filter matches nothing and the page is
  // empty.
  if (auto it = call.query.find("domain"); it != call.query.end()) filter = it->second;
  // The filter is part of the list's name, in lower case because domains are compared without
  // regard to case. Example.test and example.test therefore name one list. The same name must go
  // to readPageRequest and to pageOf.
  const std::string list = "scheduled-sends:" + lowerASCII(filter);
  auto page = readPageRequest(call.query, list, state.cursorSecret);
  if (!page) return std::unexpected(page.error());
  // Soonest first; copies due at the same second in the order they were sent.
  std::vector<std::tuple<Clock::time_point, uint64_t, Json>> waiting;
  for (const DomainRecord& domain : state.domains) {
    if (!filter.empty() && !equalFoldASCII(domain.name, filter)) continue;
    for (const ScheduledCopy& copy : domain.scheduled) {
      // Sent and cancelled copies stay in the domain's list, so they have to be passed over here.
      if (copy.status == "scheduled")
        waiting.emplace_back(copy.sendAt, copy.seq, scheduledJSON(domain, copy));
    }
  }
  // Only the time and the sequence number are compared; the JSON is just carried along.
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  // The cursor holds a position in this order: the send time's second above the sequence
  // number, so that a copy sent or cancelled meanwhile moves no other copy to another page.
  std::vector<std::pair<uint64_t, Json>> items;
  items.reserve(waiting.size());
  for (auto& [at, seq, item] : waiting) {
    auto second = static_cast<uint64_t>(std::chrono::floor<seconds>(at).time_since_epoch().count());
    // The second fills the upper 32 bits, so it outweighs any sequence number: second 2 with
    // number 5 gives 2 * 4294967296 + 5 = 8589934597. Only the low 32 bits of the sequence number
    // are kept, so that it can't spill into the time.
    items.emplace_back(second << 32 | (seq & 0xffffffff), std::move(item));
  }
  return jsonReply(pageOf(items, *page, list, state.cursorSecret));
}

Outcome cancelScheduled(const Call& call, State& state) {
  const std::string& id = call.param("id");
  // The path names no domain, so the copies of every domain are searched for the log id.
  for (DomainRecord& domain : state.domains) {
    for (ScheduledCopy& copy : domain.scheduled) {
      if (copy.logId != id) continue;
      if (copy.status == "sent") {
        return std::unexpected(
            problemOf(409, "already_sent",
                      fmt::format("The email to {} went out at {}; it can't be cancelled now.",
                                  copy.recipient, rfc3339(copy.sendAt))));
      }
      if (copy.status == "cancelled") {
        return std::unexpected(
            problemOf(409, "already_cancelled",
                      fmt::format("The email to {} is cancelled already.", copy.recipient)));
      }
      // The copy is marked and not erased, so that a second attempt is told it is cancelled
      // already and not that it doesn't exist. The answer is built after this and shows the new
      // status.
      copy.status = "cancelled";
      if (LogRecord* entry = findLog(domain, copy.logId)) {
        entry->events.push_back({call.now, "cancelled", "Cancelled before its send time.", ""});
      }
      return jsonReply(scheduledJSON(domain, copy));
    }
  }
  return std::unexpected(
      notFound(fmt::format("There is no scheduled email with the log id {}.", printablePath(id))));
}

}  // namespace

bool isOutboundTarget(std::string_view target) {
  // The query is cut off first, so a question mark and what follows can't hide the suffix. Without
  // one, find gives npos and the whole target is kept.
  std::string_view path = target.substr(0, target.find('?'));
  constexpr std::string_view prefix = "/v1/domains/", suffix = "/outbound";
  if (!path.starts_with(prefix) || !path.ends_with(suffix)) return false;
  // In "/v1/domains/outbound" the prefix and the suffix share a slash: it has 20 characters where
  // the two need 21, and the subtraction below would wrap around. Exactly 21 would mean an empty
  // domain.
  if (path.size() <= prefix.size() + suffix.size()) return false;
  std::string_view domain = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  // Another slash means a deeper path, not a single domain's name.
  return domain.find('/') == std::string_view::npos;
}

Problem outboundBodyTooLarge() {
  // Both limits are named because they measure different things: Base64 writes 3 bytes as 4
  // characters, so a body is at least a third larger than the attachments in it.
  return problemOf(413, "payload_too_large",
                   fmt::format("The request body is larger than {}; attachments may come to {} in "
                               "all.",
                               sizeText(kMaxOutboundBody), sizeText(kMaxAttachmentBytes)));
}

void sendDueCopies(State& state, Clock::time_point now) {
  for (DomainRecord& domain : state.domains) {
    for (ScheduledCopy& copy : domain.scheduled) {
      // A copy due exactly now goes out. The status is checked first, so running this again never
      // sends a copy twice or revives a cancelled one. Until it runs, a copy that is due is still
      // listed as waiting and can still be cancelled.
      if (copy.status != "scheduled" || copy.sendAt > now) continue;
      copy.status = "sent";
      if (LogRecord* entry = findLog(domain, copy.logId)) {
        // The event carries the send time and not the present, so the log shows the email as on
        // time however late this runs.
        entry->events.push_back({copy.sendAt, "delivered", std::string(kDelivered),
                                 fmt::format("mx.{}", kServiceZone)});
      }
    }
  }
}

void addOutboundRoutes(Router& router) {
  // isOutboundTarget spells this path out for itself, with /v1 in front, so the two must change
  // together.
  router.add("POST", "/domains/{domain}/outbound", sendEmail);
  router.add("GET", "/domains/scheduled-sends", listScheduled);
  router.add("DELETE", "/domains/scheduled-sends/{id}", cancelScheduled);
}

}  // namespace odx::sandbox
