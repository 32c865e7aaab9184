/*
 * Turns one email as the caller gave it into the JSON body of an outbound request, and posts that
 * body to the queue of the sender's domain. Building comes first: requestBody parses the sender,
 * recipients, reply-to and send time, stops at the first failure and touches no network. Its
 * result carries the domain and body that queueEmail needs. recipientLists reads the recipients
 * back out of a finished body, so what it reports is what the body holds, not what the caller
 * typed. No state is kept between calls.
 */
#include "commands/send/send_ops.h"

#include <fmt/format.h>

#include <ctime>
#include <utility>

#include "commands/addresses/addresses_ops.h"
#include "commands/common.h"
#include "mail/mailbox.h"
#include "platform/local_time.h"
#include "support/quote.h"
#include "support/rfc3339.h"

namespace odx::commands {

namespace {

nlohmann::json addressJSON(const EmailAddress& address) {
  nlohmann::json object{{"email", address.Email}};
  if (!address.Name.empty()) object["name"] = address.Name;
  return object;
}

nlohmann::json addressesJSON(const std::vector<EmailAddress>& addresses) {
  // Starts as an explicit array because a default json value is null, which is what an empty list
  // would otherwise become.
  nlohmann::json list = nlohmann::json::array();
  for (const EmailAddress& address : addresses) list.push_back(addressJSON(address));
  return list;
}

}  // namespace

Result<EmailAddress> parseEmailAddress(std::string_view text) {
  auto mailbox = mail::parseMailbox(text);
  if (!mailbox) {
    return fail(fmt::format("{} isn't an email address: {}", quote(text), mailbox.error()));
  }
  return EmailAddress{std::move(mailbox->address), std::move(mailbox->name)};
}

Result<std::vector<EmailAddress>> parseEmailAddresses(const std::vector<std::string>& texts) {
  std::vector<EmailAddress> addresses;
  addresses.reserve(texts.size());
  for (const std::string& text : texts) {
    auto address = parseEmailAddress(text);
    if (!address) return std::unexpected(address.error());
    addresses.push_back(std::move(*address));
  }
  return addresses;
}

Result<std::string> parseSendAt(const platform::TimeZone& zone, std::string_view text) {
  if (std::optional<RFC3339Time> time = parseRFC3339(text)) {
    return formatRFC3339(time->instant, time->offsetSeconds);
  }
  static constexpr std::pair<char, bool> localForms[] = {
      {' ', false}, {'T', false}, {' ', true}, {'T', true}};
  // At most one form can fit a text, since the separator and the presence of seconds tell them
  // apart.
  for (auto [separator, withSeconds] : localForms) {
    if (std::optional<time_t> wall = parseWallTime(text, separator, withSeconds)) {
      time_t instant = zone.localInstant(*wall);
      // The offset is looked up at the instant found, not carried over from the wall time. Where
      // clocks go from +01:00 to +02:00 at 02:00, a skipped 02:30 becomes the instant 01:30 UTC,
      // whose offset is +02:00, so 03:30+02:00 is written.
      std::optional<platform::LocalTime> local = zone.localTime(instant);
      return formatRFC3339(instant, local ? local->offsetSeconds : 0);
    }
  }
  return fail(fmt::format(
      "Write the send time as \"2026-11-04 09:00\" in your time zone, or as RFC 3339, not {}.",
      quote(text)));
}

Result<SendRequest> OutgoingEmail::requestBody(const platform::TimeZone& zone) const& {
  // The copy is a temporary, so this picks the && overload rather than calling itself, and the
  // caller's email stays whole.
  return OutgoingEmail(*this).requestBody(zone);
}

Result<SendRequest> OutgoingEmail::requestBody(const platform::TimeZone& zone) && {
  auto from = parseEmailAddress(From);
  if (!from) return std::unexpected(from.error());
  // The queue is the domain of the address itself, whatever the display name says.
  auto sender = splitAddress(from->Email);
  if (!sender) return std::unexpected(sender.error());

  SendRequest request{sender->domain, nlohmann::json::object()};
  nlohmann::json& body = request.body;
  body["from"] = addressJSON(*from);
  const std::pair<const char*, const std::vector<std::string>*> recipients[] = {
      {"to", &To}, {"cc", &Cc}, {"bcc", &Bcc}};
  for (const auto& [key, texts] : recipients) {
    // An empty list leaves its key out altogether, and recipientLists then skips it.
    if (texts->empty()) continue;
    auto addresses = parseEmailAddresses(*texts);
    if (!addresses) return std::unexpected(addresses.error());
    body[key] = addressesJSON(*addresses);
  }
  if (!ReplyTo.empty()) {
    auto replyTo = parseEmailAddress(ReplyTo);
    if (!replyTo) return std::unexpected(replyTo.error());
    body["reply_to"] = addressJSON(*replyTo);
  }
  if (!Subject.empty()) body["subject"] = Subject;
  if (!SendAt.empty()) {
    auto sendAt = parseSendAt(zone, SendAt);
    if (!sendAt) return std::unexpected(sendAt.error());
    body["send_at"] = *sendAt;
  }
  // The bodies are moved only after the last step that can return an error, so a failed call
  // leaves Text and HTML intact. After a success they are moved from and the email shouldn't be
  // built again.
  if (!Text.empty()) body["text_body"] = std::move(Text);
  if (!HTML.empty()) body["html_body"] = std::move(HTML);
  if (!Template.empty()) {
    body["template"] = {{"name", Template},
                        {"data", Data ? nlohmann::json(*Data) : nlohmann::json::object()}};
  }
  return request;
}

std::vector<RecipientList> recipientLists(const nlohmann::json& body) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {"to", "To"}, {"cc", "Cc"}, {"bcc", "Bcc"}};
  std::vector<RecipientList> lists;
  for (auto [key, label] : kinds) {
    auto list = body.find(key);
    // find gives end() on a value that isn't an object, so a body of another shape yields no lists
    // rather than an exception.
    if (list == body.end() || !list->is_array()) continue;
    RecipientList& recipients = lists.emplace_back(RecipientList{key, label, {}});
    for (const nlohmann::json& each : *list) {
      auto email = each.find("email");
      // A recipient without a text "email" still adds an empty entry, which keeps the count and
      // positions equal to the body's.
      recipients.emails.push_back(
          email != each.end() && email->is_string() ? email->get<std::string>() : std::string());
    }
  }
  return lists;
}

std::string outboundPath(std::string_view domain) {
  return domainPath(domain) + "/outbound";
}

Result<std::string> queueEmail(const httpapi::Session& session, std::string_view domain,
                               nlohmann::json body) {
  // The key is made before anything is sent, so a failure here means nothing was queued. Each call
  // makes its own key, so calling again after an error is a new email to the service, not a retry.
  auto key = newIdempotencyKey();
  if (!key) return std::unexpected(key.error());
  return session.WriteOnce("POST", outboundPath(domain), *key, std::move(body));
}

}  // namespace odx::commands
