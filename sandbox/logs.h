// A domain's activity log: one entry for each email that came in to the domain or went out
// from it, with the events of its delivery. Delivery into the sandbox and the outbound queue
// write entries; the log routes read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/problems.h"
#include "sandbox/util.h"

namespace odx::sandbox {

struct State;
struct DomainRecord;

struct LogAddress {
  std::string name;
  std::string email;
};

struct LogEvent {
  Clock::time_point at;
  std::string status;  // such as "delivered", "deferred", "bounced", "scheduled", "cancelled"
  std::string message;
  std::string remoteHost;
};

struct SenderCheck {
  std::string method;  // "spf", "dkim", "dmarc"
  std::string result;  // "pass", "fail", "none", ...
  std::string domain;
};

struct StoredCopy {
  std::string link;
  Clock::time_point linkExpiresAt;
  // What the sandbox serves at the link (empty for an entry that wrote only the link): the
  // link's last part, and the email as the page shows it.
  std::string token{};
  std::string message{};
};

struct LogRecord {
  std::string id;  // "log_" and 26 lower-case base32 characters
  uint64_t seq = 0;
  Clock::time_point createdAt;
  std::string kind;  // "inbound" for email that came in, "outbound" for email sent
  std::string subject;
  LogAddress sender;
  LogAddress recipient;                   // the alias, for a forwarded email
  std::optional<LogAddress> destination;  // where a forwarded email went
  std::string messageId;
  std::vector<SenderCheck> authentication;
  std::optional<StoredCopy> stored;
  std::vector<LogEvent> events;  // in the order they happened
};

// The most entries one listing returns, and how many it returns when not asked.
inline constexpr int64_t kMaxLogLimit = 250;
inline constexpr int64_t kDefaultLogLimit = 25;

// A fresh log id: "log_" and 26 characters of lower-case base32 from the secure random source.
std::string newLogId();

// A Message-ID for an email the sandbox makes up: "<" random "@sandbox.ondrix.test>".
std::string newMessageId();

// Adds the entry to the domain's log as its newest, with the next sequence number.
LogRecord& appendLog(State& state, DomainRecord& domain, LogRecord entry);

// The domain's entry with this id, or null.
LogRecord* findLog(DomainRecord& domain, std::string_view id);

// The entry as the API writes it.
Json logEntryJSON(const LogRecord& entry);

// Whether the entry's addresses (names and emails) or subject contain the text, with A-Z and
// a-z taken as the same letters.
bool logMatches(const LogRecord& entry, std::string_view text);

}  // namespace odx::sandbox
