#include "commands/send_ops.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <utility>

#include "commands/addresses_ops.h"
#include "commands/common.h"
#include "mail/mailbox.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace odx::commands {

namespace {

nlohmann::json addressJSON(const EmailAddress& address) {
  nlohmann::json object{{"email", address.Email}};
  if (!address.Name.empty()) object["name"] = address.Name;
  return object;
}

nlohmann::json addressesJSON(const std::vector<EmailAddress>& addresses) {
  nlohmann::json list = nlohmann::json::array();
  for (const EmailAddress& address : addresses) list.push_back(addressJSON(address));
  return list;
}

// The instant as RFC 3339 with the wall-clock time at that offset, "Z" for zero. An offset with
// seconds (a zone's local mean time of centuries ago) cannot be written, so such a time is
// written in UTC instead.
std::string formatRFC3339(time_t instant, long offsetSeconds) {
  if (offsetSeconds % 60 != 0) offsetSeconds = 0;
  time_t wall = instant + offsetSeconds;
  std::tm fields{};
  gmtime_r(&wall, &fields);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  if (offsetSeconds == 0) return text + "Z";
  long minutes = std::labs(offsetSeconds) / 60;
  return text +
         fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// The value of exactly `count` digits at pos, or -1.
int fixedDigits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  std::optional<uint64_t> value = parseDigits(text.substr(pos, count));
  return value ? static_cast<int>(*value) : -1;
}

// "YYYY-MM-DD", the separator, the hour in one or two digits, ":MM", and ":SS" when withSeconds:
// the wall-clock time read as if it were UTC. Nothing for another shape, or a date or time that
// doesn't exist on a calendar or a clock (a 30th of February, an hour 24).
std::optional<time_t> readWallTime(std::string_view text, char separator, bool withSeconds) {
  if (text.size() < 11 || text[4] != '-' || text[7] != '-' || text[10] != separator) {
    return std::nullopt;
  }
  int year = fixedDigits(text, 0, 4), month = fixedDigits(text, 5, 2),
      day = fixedDigits(text, 8, 2);
  std::string_view time = text.substr(11);
  size_t colon = time.find(':');
  if (colon != 1 && colon != 2) return std::nullopt;
  int hour = fixedDigits(time, 0, colon);
  int minute = fixedDigits(time, colon + 1, 2);
  size_t end = colon + 3;
  int second = 0;
  if (withSeconds) {
    if (end >= time.size() || time[end] != ':') return std::nullopt;
    second = fixedDigits(time, end + 1, 2);
    end += 3;
  }
  if (end != time.size() || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 ||
      second < 0) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  time_t wall = timegm(&fields);
  // timegm carries what is out of range into the next field (February 30th becomes March 2nd):
  // the time exists only when nothing was carried.
  if (fields.tm_year != year - 1900 || fields.tm_mon != month - 1 || fields.tm_mday != day ||
      fields.tm_hour != hour || fields.tm_min != minute || fields.tm_sec != second) {
    return std::nullopt;
  }
  return wall;
}

// The offset from UTC in force at the instant in the computer's zone.
long offsetAt(time_t instant) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// The instant at which the computer's clock shows the wall time, by the rule parseSendAt names.
// Each offset in force a day before and a day after gives a reading, which counts when that
// offset really is in force at its instant: one reading counts on an ordinary day, two in the
// hour the clocks pass twice (the earlier wins), none in the gap they skip, where the offset from
// before the change carries the time past the gap.
time_t localInstant(time_t wall) {
  constexpr time_t day = 24 * 60 * 60;
  const long before = offsetAt(wall - day);
  const long after = offsetAt(wall + day);
  std::optional<time_t> earliest;
  for (long offset : {before, after}) {
    time_t instant = wall - offset;
    if (offsetAt(instant) == offset && (!earliest || instant < *earliest)) earliest = instant;
  }
  return earliest ? *earliest : wall - before;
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

Result<std::string> parseSendAt(std::string_view text) {
  if (std::optional<RFC3339Time> time = parseRFC3339(text)) {
    return formatRFC3339(time->instant, time->offsetSeconds);
  }
  static constexpr std::pair<char, bool> localForms[] = {
      {' ', false}, {'T', false}, {' ', true}, {'T', true}};
  for (auto [separator, withSeconds] : localForms) {
    if (std::optional<time_t> wall = readWallTime(text, separator, withSeconds)) {
      tzset();
      time_t instant = localInstant(*wall);
      return formatRFC3339(instant, offsetAt(instant));
    }
  }
  return fail(fmt::format(
      "Write the send time as \"2026-11-04 09:00\" in your time zone, or as RFC 3339, not {}.",
      quote(text)));
}

Result<SendRequest> OutgoingEmail::requestBody() const {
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
    auto sendAt = parseSendAt(SendAt);
    if (!sendAt) return std::unexpected(sendAt.error());
    body["send_at"] = *sendAt;
  }
  if (!Text.empty()) body["text_body"] = Text;
  if (!HTML.empty()) body["html_body"] = HTML;
  if (!Template.empty()) {
    body["template"] = {{"name", Template},
                        {"data", Data ? nlohmann::json(*Data) : nlohmann::json::object()}};
  }
  return request;
}

Result<std::string> queueEmail(const httpapi::Session& session, std::string_view domain,
                               nlohmann::json body) {
  auto key = newIdempotencyKey();
  if (!key) return std::unexpected(key.error());
  return session.WriteOnce("POST", domainPath(domain) + "/outbound", *key, std::move(body));
}

}  // namespace odx::commands
