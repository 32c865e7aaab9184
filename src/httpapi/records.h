// The records the service's answers decode into, and their decoding.
// A missing or null key leaves a field at its zero value; an optional record is absent then.
// Unknown keys are ignored. A value of the wrong JSON type fails the whole decoding.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"

namespace odx::httpapi {

struct PlanLimits {
  int64_t Domains = 0;
  int64_t AliasesPerDomain = 0;
  int64_t RulesPerDomain = 0;
  int64_t ForwardsAMonth = 0;
  int64_t SendsAMonth = 0;
  int64_t LogDays = 0;
};

struct AccountPlan {
  std::string Title;
  std::string Cycle;
  PlanLimits Limits;
};

struct AccountSubscription {
  std::string RenewsAt;
  std::string EndsAt;
};

struct Account {
  std::string Email;
  AccountPlan Plan;
  AccountSubscription Subscription;
};

struct SignInLink {
  std::string URL;
  std::string ExpiresAt;
};

struct Domain {
  std::string Name;  // "domain"
  bool ReceivingReady = false;
  bool SendingReady = false;
  bool Banned = false;
  bool Frozen = false;
  std::string NotificationEmail;
  bool MXStrict = false;
  std::string Whitelabel;
  std::string RemovalAt;
  std::string CreatedAt;
};

struct Destination {
  std::string Type;
  std::string Address;
};

struct Alias {
  int64_t ID = 0;
  std::string Alias;
  std::vector<Destination> Destinations;
  bool Enabled = false;
  std::string PausedHandling;
  bool ImportantOnly = false;
  bool ReplyFromAlias = false;
};

struct Rule {
  std::string ID;
  std::string Type;
  int64_t Position = 0;
  bool Active = false;
  bool Frozen = false;
  std::map<std::string, std::string> Config;
  std::string Action;
  std::vector<Destination> Destinations;
};

struct Credential {
  int64_t ID = 0;
  std::string Username;
  std::string CreatedAt;
  int64_t SentThisMonth = 0;
  std::vector<std::string> SendsAs;
  std::string ExpiresAt;
};

struct SMTPSettings {
  std::string Host;
  int64_t Port = 0;
  std::string Security;
  std::string Login;
};

struct DNSRecord {
  std::string Record;
  std::string Type;
  std::string Host;
  std::vector<std::string> Expected;
  std::vector<std::string> Found;
  bool OK = false;
  std::string Problem;
};

struct DNSCheck {
  bool ReceivingReady = false;
  std::string LookupError;
  std::string DNSHost;
  std::string DNSHostGuide;
  std::vector<DNSRecord> Records;
};

struct LogAddress {
  std::string Name;
  std::string Email;
};

struct StoredMessage {
  std::string Link;
  std::string LinkExpiresAt;
};

struct SenderCheck {
  std::string Method;
  std::string Result;
  std::string Domain;
};

struct LogEvent {
  std::string CreatedAt;
  std::string Status;
  std::string Message;
  std::string RemoteHost;
};

struct LogEntry {
  std::string ID;
  std::string CreatedAt;
  std::string Subject;
  LogAddress Sender;
  LogAddress Recipient;
  std::optional<LogAddress> Destination;
  std::string MessageID;
  std::string Kind;
  std::optional<httpapi::StoredMessage> StoredMessage;
  std::vector<SenderCheck> Authentication;
  std::vector<LogEvent> Events;
};

struct QueuedLog {
  std::string Recipient;
  std::string LogID;
};

struct QueuedEmail {
  std::vector<QueuedLog> Logs;
  std::string Status;
  std::string SendAt;
};

struct ScheduledSend {
  std::string LogID;
  std::string Domain;
  std::string Recipient;
  std::string Sender;
  std::string SendAt;
  std::string Status;
  std::string Reason;
};

// Envelopes: answers that carry their record under one key.
struct AccountEnvelope {
  Account account;  // "account"
};
struct DomainEnvelope {
  Domain domain;  // "domain"
};
struct RuleEnvelope {
  Rule rule;  // "rule"
};
struct DNSCheckEnvelope {
  DNSCheck dns_check;  // "dns_check"
};
struct SMTPSettingsEnvelope {
  std::optional<SMTPSettings> smtp_settings;  // "smtp_settings"
};
struct CountEnvelope {
  int64_t total = 0;  // "total"
};
struct LogEntriesEnvelope {
  std::vector<LogEntry> data;  // "data"
};

// Decodes a JSON answer into a record; fails with "failed to parse response: %w".
// Defined for every record and envelope above, and for Problem (an error answer's body).
template <class T>
Result<T> decode(std::string_view answer);

// Decodes an answer that is a JSON object into a table of its keys and values, whatever they
// hold; null gives an empty table. Fails with "failed to parse response: %w".
Result<nlohmann::json> decodeObject(std::string_view answer);

// Decodes list items in order; the first that fails ends it, and no records are returned.
template <class T>
Result<std::vector<T>> decodeEach(std::span<const std::string> items) {
  std::vector<T> records;
  records.reserve(items.size());
  for (const auto& item : items) {
    auto record = decode<T>(item);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace odx::httpapi
