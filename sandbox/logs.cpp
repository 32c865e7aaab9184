// Reading a domain's activity log: the latest entries, newest first, and one entry in full.
#include "sandbox/logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "sandbox/routes.h"
#include "sandbox/state.h"

namespace odx::sandbox {

namespace {

// The same two keys serve for sender, recipient and destination, so a change here changes all
// three in the API's answer.
Json addressJSON(const LogAddress& address) {
  return Json{{"name", address.name}, {"email", address.email}};
}

bool addressMatches(const LogAddress& address, std::string_view text) {
  return containsFoldASCII(address.email, text) || containsFoldASCII(address.name, text);
}

// "limit": a whole number from 1 to 250; 25 when absent.
std::expected<int64_t, Problem> readLimit(const Query& query) {
  // Absent gives 25, but a "limit" with an empty value is an error, since from_chars finds no
  // digits in it.
  auto it = query.find("limit");
  if (it == query.end()) return kDefaultLogLimit;
  const std::string& text = it->second;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that isn't a digit, so "25x" parses as 25 and is
  // refused by the end check. A number too large for 64 bits sets ec, and 0 and 251 fail the
  // range.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxLogLimit) {
    return std::unexpected(invalidFields(
        {FieldError{"limit", fmt::format("Use a whole number from 1 to {}.", kMaxLogLimit)}}));
  }
  return value;
}

// The domain is looked up before the limit is read, so an unknown domain is reported even when the
// limit is bad too.
Outcome listLogs(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto limit = readLimit(call.query);
  if (!limit) return std::unexpected(limit.error());
  std::string text;
  if (auto it = call.query.find("query"); it != call.query.end()) text = it->second;
  Json data = Json::array();
  const std::vector<LogRecord>& logs = (*domain)->logs;
  // appendLog adds at the back, so walking backwards gives the newest first. The limit counts the
  // entries that match, not those looked at: with a limit of 2 and a rare text, the walk may go
  // through the whole log.
  for (auto it = logs.rbegin(); it != logs.rend() && std::cmp_less(data.size(), *limit); ++it) {
    if (!text.empty() && !logMatches(*it, text)) continue;
    data.push_back(logEntryJSON(*it));
  }
  return jsonReply(Json{{"data", std::move(data)}});
}

Outcome showLog(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  const std::string& id = call.param("id");
  // The entry is looked for in this domain only, so the id of another domain's entry is answered
  // as not found.
  if (const LogRecord* entry = findLog(**domain, id)) return jsonReply(logEntryJSON(*entry));
  return std::unexpected(
      notFound(fmt::format("There is no log entry {} on {}.", printablePath(id), (*domain)->name)));
}

}  // namespace

std::string newLogId() {
  return "log_" + randomBase32(26);
}

std::string newMessageId() {
  return fmt::format("<{}@sandbox.ondrix.test>", randomBase32(20));
}

// The reference points into the domain's vector and is good only until the next entry is added
// there, which may move them all.
LogRecord& appendLog(State& state, DomainRecord& domain, LogRecord entry) {
  // Any sequence number the caller set is overwritten.
  entry.seq = state.takeSeq();
  domain.logs.push_back(std::move(entry));
  return domain.logs.back();
}

// The pointer is into the domain's vector, so use it before anything is appended. The caller may
// change the entry through it.
LogRecord* findLog(DomainRecord& domain, std::string_view id) {
  auto it = std::find_if(domain.logs.begin(), domain.logs.end(),
                         [&](const LogRecord& entry) { return entry.id == id; });
  return it == domain.logs.end() ? nullptr : &*it;
}

Json logEntryJSON(const LogRecord& entry) {
  Json authentication = Json::array();
  for (const SenderCheck& check : entry.authentication) {
    authentication.push_back(
        Json{{"method", check.method}, {"result", check.result}, {"domain", check.domain}});
  }
  Json events = Json::array();
  for (const LogEvent& event : entry.events) {
    events.push_back(Json{{"created_at", rfc3339(event.at)},
                          {"status", event.status},
                          {"message", event.message},
                          {"remote_host", event.remoteHost}});
  }
  // An entry with no stored copy still has the key, with null as its value. When there is a copy,
  // its token and message are left out of the answer.
  Json stored = nullptr;
  if (entry.stored) {
    stored = Json{{"link", entry.stored->link},
                  {"link_expires_at", rfc3339(entry.stored->linkExpiresAt)}};
  }
  return Json{
      {"id", entry.id},
      {"created_at", rfc3339(entry.createdAt)},
      {"kind", entry.kind},
      {"subject", entry.subject},
      {"sender", addressJSON(entry.sender)},
      {"recipient", addressJSON(entry.recipient)},
      {"destination", entry.destination ? addressJSON(*entry.destination) : Json(nullptr)},
      {"message_id", entry.messageId},
      {"authentication", std::move(authentication)},
      {"stored_message", std::move(stored)},
      {"events", std::move(events)},
  };
}

// One match in any field is enough. The destination is looked at only when the email was
// forwarded.
bool logMatches(const LogRecord& entry, std::string_view text) {
  return containsFoldASCII(entry.subject, text) || addressMatches(entry.sender, text) ||
         addressMatches(entry.recipient, text) ||
         (entry.destination && addressMatches(*entry.destination, text));
}

void addLogRoutes(Router& router) {
  router.add("GET", "/domains/{domain}/logs", listLogs);
  router.add("GET", "/domains/{domain}/logs/{id}", showLog);
}

}  // namespace odx::sandbox
