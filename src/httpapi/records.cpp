/*
 * Turns the text of a JSON answer into typed records. jsontext::walk reports the text piece by
 * piece to a ValueBuilder, which builds a json tree, and decode then fills a record from that tree
 * by going through the field table in the record's Schema. The read overloads call one another for
 * nested records, lists and maps, chosen by the type of the member to fill. A key the answer lacks
 * leaves its member at the default, a key no table names is ignored, and the first mismatch ends
 * the decoding with a message naming record and key. decodeObject stops at the tree, for callers
 * that want the object itself.
 */
#include "httpapi/records.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "jsontext/jsontext.h"
#include "support/json_errors.h"

namespace odx::httpapi {
namespace {

using nlohmann::json;

// One JSON key of a record and the member it fills.
template <class Record, class Member>
struct Field {
  // Only a view: the text must outlive the table, as the string literals in the tables below do.
  std::string_view key;
  // Applied to a record as out.*(field.member); the member's type then decides which read overload
  // runs.
  Member Record::*member;
};

// Deduces both types from the member pointer, so that a table row need only give key and member.
// Being constexpr, it lets the tables be compile-time constants.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

// Each record's name, used in messages, and its fields.
template <class T>
struct Schema;

template <>
struct Schema<FieldError> {
  // Messages use the name in two ways: as the holder of a field, as in FieldError.detail, and as
  // the type expected where a value should have been an object.
  static constexpr std::string_view name = "FieldError";
  // A tuple rather than an array, because each Field has a type of its own. The order of the rows
  // matters only when several fields are wrong: the first in the table is the one reported.
  static constexpr auto fields =
      std::tuple{field("field", &FieldError::Field), field("detail", &FieldError::Detail)};
};

// problemOf in problems.cpp decodes error answers through this table. One field of the wrong type
// fails the whole record, so a body with a good detail but a status such as "x" is reported by its
// status line instead.
template <>
struct Schema<Problem> {
  static constexpr std::string_view name = "Problem";
  static constexpr auto fields =
      std::tuple{field("status", &Problem::Status), field("code", &Problem::Code),
                 field("detail", &Problem::Detail), field("errors", &Problem::Errors)};
};

template <>
struct Schema<PlanLimits> {
  static constexpr std::string_view name = "PlanLimits";
  static constexpr auto fields = std::tuple{
      field("domains", &PlanLimits::Domains),
      field("aliases_per_domain", &PlanLimits::AliasesPerDomain),
      field("rules_per_domain", &PlanLimits::RulesPerDomain),
      field("forwards_a_month", &PlanLimits::ForwardsAMonth),
      field("sends_a_month", &PlanLimits::SendsAMonth),
      field("log_days", &PlanLimits::LogDays),
  };
};

template <>
struct Schema<AccountPlan> {
  static constexpr std::string_view name = "AccountPlan";
  static constexpr auto fields =
      std::tuple{field("title", &AccountPlan::Title), field("cycle", &AccountPlan::Cycle),
                 field("limits", &AccountPlan::Limits)};
};

// Nothing in this decoding checks the form of a time: no read overload parses dates, so a
// malformed one is not noticed here.
template <>
struct Schema<AccountSubscription> {
  static constexpr std::string_view name = "AccountSubscription";
  static constexpr auto fields = std::tuple{field("renews_at", &AccountSubscription::RenewsAt),
                                            field("ends_at", &AccountSubscription::EndsAt)};
};

template <>
struct Schema<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields =
      std::tuple{field("email", &Account::Email), field("plan", &Account::Plan),
                 field("subscription", &Account::Subscription)};
};

template <>
struct Schema<SignInLink> {
  static constexpr std::string_view name = "SignInLink";
  static constexpr auto fields =
      std::tuple{field("url", &SignInLink::URL), field("expires_at", &SignInLink::ExpiresAt)};
};

template <>
struct Schema<Domain> {
  static constexpr std::string_view name = "Domain";
  // Messages name the JSON key, not the C++ member: a wrong type under the first key is reported
  // as field Domain.domain, although the member is Name.
  static constexpr auto fields = std::tuple{
      field("domain", &Domain::Name),
      field("receiving_ready", &Domain::ReceivingReady),
      field("sending_ready", &Domain::SendingReady),
      field("banned", &Domain::Banned),
      field("frozen", &Domain::Frozen),
      field("notification_email", &Domain::NotificationEmail),
      field("mx_strict", &Domain::MXStrict),
      field("whitelabel", &Domain::Whitelabel),
      field("removal_at", &Domain::RemovalAt),
      field("created_at", &Domain::CreatedAt),
  };
};

template <>
struct Schema<Destination> {
  static constexpr std::string_view name = "Destination";
  static constexpr auto fields =
      std::tuple{field("type", &Destination::Type), field("address", &Destination::Address)};
};

template <>
struct Schema<Alias> {
  static constexpr std::string_view name = "Alias";
  static constexpr auto fields = std::tuple{
      field("id", &Alias::ID),
      field("alias", &Alias::Alias),
      field("destinations", &Alias::Destinations),
      field("enabled", &Alias::Enabled),
      field("paused_handling", &Alias::PausedHandling),
      field("important_only", &Alias::ImportantOnly),
      field("reply_from_alias", &Alias::ReplyFromAlias),
  };
};

template <>
struct Schema<Rule> {
  static constexpr std::string_view name = "Rule";
  static constexpr auto fields = std::tuple{
      field("id", &Rule::ID),
      field("type", &Rule::Type),
      field("position", &Rule::Position),
      field("active", &Rule::Active),
      field("frozen", &Rule::Frozen),
      field("config", &Rule::Config),
      field("action", &Rule::Action),
      field("destinations", &Rule::Destinations),
  };
};

template <>
struct Schema<Credential> {
  static constexpr std::string_view name = "Credential";
  static constexpr auto fields = std::tuple{
      field("id", &Credential::ID),
      field("username", &Credential::Username),
      field("created_at", &Credential::CreatedAt),
      field("sent_this_month", &Credential::SentThisMonth),
      field("sends_as", &Credential::SendsAs),
      field("expires_at", &Credential::ExpiresAt),
  };
};

template <>
struct Schema<SMTPSettings> {
  static constexpr std::string_view name = "SMTPSettings";
  static constexpr auto fields =
      std::tuple{field("host", &SMTPSettings::Host), field("port", &SMTPSettings::Port),
                 field("security", &SMTPSettings::Security), field("login", &SMTPSettings::Login)};
};

template <>
struct Schema<DNSRecord> {
  static constexpr std::string_view name = "DNSRecord";
  static constexpr auto fields = std::tuple{
      field("record", &DNSRecord::Record),   field("type", &DNSRecord::Type),
      field("host", &DNSRecord::Host),       field("expected", &DNSRecord::Expected),
      field("found", &DNSRecord::Found),     field("ok", &DNSRecord::OK),
      field("problem", &DNSRecord::Problem),
  };
};

template <>
struct Schema<DNSCheck> {
  static constexpr std::string_view name = "DNSCheck";
  static constexpr auto fields = std::tuple{
      field("receiving_ready", &DNSCheck::ReceivingReady),
      field("lookup_error", &DNSCheck::LookupError),
      field("dns_host", &DNSCheck::DNSHost),
      field("dns_host_guide", &DNSCheck::DNSHostGuide),
      field("records", &DNSCheck::Records),
  };
};

template <>
struct Schema<LogAddress> {
  static constexpr std::string_view name = "LogAddress";
  static constexpr auto fields =
      std::tuple{field("name", &LogAddress::Name), field("email", &LogAddress::Email)};
};

template <>
struct Schema<StoredMessage> {
  static constexpr std::string_view name = "StoredMessage";
  static constexpr auto fields = std::tuple{
      field("link", &StoredMessage::Link), field("link_expires_at", &StoredMessage::LinkExpiresAt)};
};

template <>
struct Schema<SenderCheck> {
  static constexpr std::string_view name = "SenderCheck";
  static constexpr auto fields =
      std::tuple{field("method", &SenderCheck::Method), field("result", &SenderCheck::Result),
                 field("domain", &SenderCheck::Domain)};
};

template <>
struct Schema<LogEvent> {
  static constexpr std::string_view name = "LogEvent";
  static constexpr auto fields =
      std::tuple{field("created_at", &LogEvent::CreatedAt), field("status", &LogEvent::Status),
                 field("message", &LogEvent::Message), field("remote_host", &LogEvent::RemoteHost)};
};

template <>
struct Schema<LogEntry> {
  static constexpr std::string_view name = "LogEntry";
  static constexpr auto fields = std::tuple{
      field("id", &LogEntry::ID),
      field("created_at", &LogEntry::CreatedAt),
      field("subject", &LogEntry::Subject),
      field("sender", &LogEntry::Sender),
      field("recipient", &LogEntry::Recipient),
      field("destination", &LogEntry::Destination),
      field("message_id", &LogEntry::MessageID),
      field("kind", &LogEntry::Kind),
      field("stored_message", &LogEntry::StoredMessage),
      field("authentication", &LogEntry::Authentication),
      field("events", &LogEntry::Events),
  };
};

template <>
struct Schema<QueuedLog> {
  static constexpr std::string_view name = "QueuedLog";
  static constexpr auto fields =
      std::tuple{field("recipient", &QueuedLog::Recipient), field("log_id", &QueuedLog::LogID)};
};

template <>
struct Schema<QueuedEmail> {
  static constexpr std::string_view name = "QueuedEmail";
  static constexpr auto fields =
      std::tuple{field("logs", &QueuedEmail::Logs), field("status", &QueuedEmail::Status),
                 field("send_at", &QueuedEmail::SendAt)};
};

template <>
struct Schema<ScheduledSend> {
  static constexpr std::string_view name = "ScheduledSend";
  static constexpr auto fields = std::tuple{
      field("log_id", &ScheduledSend::LogID),        field("domain", &ScheduledSend::Domain),
      field("recipient", &ScheduledSend::Recipient), field("sender", &ScheduledSend::Sender),
      field("send_at", &ScheduledSend::SendAt),      field("status", &ScheduledSend::Status),
      field("reason", &ScheduledSend::Reason),
  };
};

// The envelope tables from here on describe the object around a record. Decoding the inner record
// straight from such an answer would raise no error: "account" is no key in Account's table, so
// {"account":{...}} decoded as Account would give a record left at its defaults.
template <>
struct Schema<AccountEnvelope> {
  static constexpr std::string_view name = "AccountEnvelope";
  static constexpr auto fields = std::tuple{field("account", &AccountEnvelope::account)};
};

template <>
struct Schema<DomainEnvelope> {
  static constexpr std::string_view name = "DomainEnvelope";
  static constexpr auto fields = std::tuple{field("domain", &DomainEnvelope::domain)};
};

template <>
struct Schema<RuleEnvelope> {
  static constexpr std::string_view name = "RuleEnvelope";
  static constexpr auto fields = std::tuple{field("rule", &RuleEnvelope::rule)};
};

template <>
struct Schema<DNSCheckEnvelope> {
  static constexpr std::string_view name = "DNSCheckEnvelope";
  static constexpr auto fields = std::tuple{field("dns_check", &DNSCheckEnvelope::dns_check)};
};

template <>
struct Schema<SMTPSettingsEnvelope> {
  static constexpr std::string_view name = "SMTPSettingsEnvelope";
  static constexpr auto fields =
      std::tuple{field("smtp_settings", &SMTPSettingsEnvelope::smtp_settings)};
};

// Only total is taken; whatever else the answer carries is still parsed into the tree, so it must
// be valid JSON, but it is not checked against any type.
template <>
struct Schema<CountEnvelope> {
  static constexpr std::string_view name = "CountEnvelope";
  static constexpr auto fields = std::tuple{field("total", &CountEnvelope::total)};
};

// Takes the data array alone. Unlike parseEnvelope in paging.cpp it ignores next_cursor and
// has_more, so a caller sees one page and is not told whether more follow.
template <>
struct Schema<LogEntriesEnvelope> {
  static constexpr std::string_view name = "LogEntriesEnvelope";
  static constexpr auto fields = std::tuple{field("data", &LogEntriesEnvelope::data)};
};

// True just for types with a Schema specialization, since the primary template is declared but not
// defined. The specializations have to stand above the first use of this concept for their type:
// the compiler may keep the answer it found first.
template <class T>
concept IsRecord = requires {
  Schema<T>::fields;
};

// Where a value sits, for messages: the record holding it and its key there.
struct Place {
  // Taken from Schema::name. Elements of a list and values of a map are read with the Place of the
  // field that holds them, so messages give neither an index nor a map key.
  std::string_view record;
  std::string_view key;
};

std::string_view kindOf(const json& value) {
  return kindName(jsonKindOf(value));
}

// With kind "string", type "integer" and the place Rule and position, this gives "json: cannot
// unmarshal string into field Rule.position of type integer".
std::string mismatch(std::string_view kind, std::string_view type, Place place) {
  return fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", kind, place.record,
                     place.key, type);
}

// Each read leaves its target as it is for null and returns false with the first mismatch in
// error. They are declared together because they call one another through the field tables.
bool read(const json& value, int64_t& out, Place place, std::string& error);
bool read(const json& value, bool& out, Place place, std::string& error);
bool read(const json& value, std::string& out, Place place, std::string& error);
bool read(const json& value, std::map<std::string, std::string>& out, Place place,
          std::string& error);
template <class T>
bool read(const json& value, std::vector<T>& out, Place place, std::string& error);
// Optional members are supported for records alone; an optional of a plain type such as bool has
// no overload and would not compile in a table.
template <IsRecord T>
bool read(const json& value, std::optional<T>& out, Place place, std::string& error);
template <IsRecord T>
bool read(const json& value, T& out, Place place, std::string& error);

bool read(const json& value, int64_t& out, Place place, std::string& error) {
  if (value.is_null()) return true;
  // is_number_integer is true for unsigned values too, hence the second test. The JSON parser
  // stores a whole number without a minus sign as unsigned and one with it as signed, so this
  // branch takes the negative ones, which fit as they are.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned()) {
    auto number = value.get<uint64_t>();
    // 9223372036854775807 still fits. One more would turn negative in the cast, so it falls
    // through to the error below.
    if (number <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(number);
      return true;
    }
  }
  // Reached by unsigned numbers that are too large and by all floating-point ones, whole or not:
  // 1.0 is refused like 1.5. The message includes the number, since "number" alone would not say
  // why it does not fit an integer.
  if (value.is_number()) {
    error = mismatch("number " + value.dump(), "integer", place);
    return false;
  }
  error = mismatch(kindOf(value), "integer", place);
  return false;
}

// Nothing is converted: 0, 1 and "true" are mismatches.
bool read(const json& value, bool& out, Place place, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_boolean()) {
    error = mismatch(kindOf(value), "boolean", place);
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool read(const json& value, std::string& out, Place place, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_string()) {
    error = mismatch(kindOf(value), "string", place);
    return false;
  }
  out = value.get<std::string>();
  return true;
}

// Entries are added to those already in out, replacing equal keys. After a failure the entries
// read before it remain.
bool read(const json& value, std::map<std::string, std::string>& out, Place place,
          std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_object()) {
    error = mismatch(kindOf(value), "object", place);
    return false;
  }
  for (const auto& [key, item] : value.items()) {
    // Fresh for each entry, so a null value is stored as an empty string under its key rather than
    // skipped or given the text of the entry before.
    std::string text;
    if (!read(item, text, place, error)) return false;
    out[key] = std::move(text);
  }
  return true;
}

template <class T>
bool read(const json& value, std::vector<T>& out, Place place, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_array()) {
    error = mismatch(kindOf(value), "array", place);
    return false;
  }
  // Only now is the old content dropped, so null or a value of another kind leaves the list as it
  // was. A bad element further on leaves the elements before it.
  out.clear();
  out.reserve(value.size());
  for (const auto& item : value) {
    // A new element each time, so that fields missing from one record do not keep the values of
    // the one before. A null element stays at this default and still counts: ["a",null] read as
    // strings gives "a" and an empty string.
    T element{};
    if (!read(item, element, place, error)) return false;
    out.push_back(std::move(element));
  }
  return true;
}

template <IsRecord T>
bool read(const json& value, std::optional<T>& out, Place place, std::string& error) {
  // Here null does change the target: it empties the optional, where the other overloads leave
  // theirs alone.
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Filled on the side and moved in only on success, so a failure leaves out untouched. An empty
  // object {} still sets the optional, which tells it apart from an absent key or null.
  T record{};
  if (!read(value, record, place, error)) return false;
  out = std::move(record);
  return true;
}

// The caller must have checked that the value is an object: find on any other kind finds nothing,
// and the record would pass as read with all its defaults.
template <IsRecord T>
bool readFields(const json& object, T& out, std::string& error) {
  return std::apply(
      [&](const auto&... fields) {
        // A generic lambda, because it is instantiated once for each Field type in the table.
        auto one = [&](const auto& field) {
          auto found = object.find(field.key);
          if (found == object.end()) return true;
          // The Place is built from the record that directly holds the field, so a mismatch deep
          // in an answer names the innermost record and not the path to it.
          return read(*found, out.*(field.member), Place{Schema<T>::name, field.key}, error);
        };
        // The fold stops at the first false, so error keeps the first mismatch and the fields
        // after it in the table are not read.
        return (one(fields) && ...);
      },
      Schema<T>::fields);
}

// place says where this record sits and serves only the message that it is no object; the record's
// own fields get their places in readFields.
template <IsRecord T>
bool read(const json& value, T& out, Place place, std::string& error) {
  if (value.is_null()) return true;
  if (!value.is_object()) {
    error = mismatch(kindOf(value), Schema<T>::name, place);
    return false;
  }
  return readFields(value, out, error);
}

// Builds the value that jsontext::walk tells of. Its strings keep the service's bytes as
// they came, also those that are not UTF-8, which the JSON library's own parser refuses: one
// odd subject line does not make a whole answer unreadable, and text output shows such a byte
// as an escape (\xff) rather than a replacement character.
class ValueBuilder : public jsontext::Visitor {
 public:
  // Null until the first value is told. While the outermost object or array is open, open_ points
  // at this member, so the builder must not be copied or moved during a walk.
  json value;
  // Why a number could not be read; empty when all could.
  std::string error;

  // Keeps the address of the container where it is stored, not of the temporary, so that the
  // values told next land in the tree.
  void beginObject() override { open_.push_back(&place(json::object())); }
  void endObject() override { open_.pop_back(); }
  void beginArray() override { open_.push_back(&place(json::array())); }
  void endArray() override { open_.pop_back(); }
  // Held until the member's value is told. When that value is an object, place uses the key up
  // before the inner object tells keys of its own.
  void key(std::string key) override { key_ = std::move(key); }
  void string(std::string text) override { place(std::move(text)); }
  // Numbers go through the JSON library, so that they are read as its own parser reads them.
  // Only a number too large for any value fails there: the walk has checked the rest.
  void literal(std::string_view token) override {
    if (token == "true" || token == "false") {
      place(token == "true");
    } else if (token == "null") {
      place(nullptr);
    } else {
      try {
        // The parser's choice of number type is what read for int64_t depends on: 3 becomes
        // unsigned, -3 signed and 3.0 floating-point. A number such as 1e999 throws.
        place(json::parse(token));
      } catch (const json::exception& e) {
        // Keeps the first reason. The walk is not stopped here, so parseAnswer has to look at
        // error afterwards.
        if (error.empty()) error = jsonLibraryReason(e.what());
        // Fills the gap so that the pending key is used up and later elements keep their
        // positions; the tree is discarded in the end.
        place(nullptr);
      }
    }
  }

 private:
  // The new value's place: the top level, the next element of an open array, or the member
  // of an open object under the key just told (a repeated key counts with its last value).
  json& place(json next) {
    // Assigns first and returns the member itself, so beginObject and beginArray get an address
    // that lasts.
    if (open_.empty()) return value = std::move(next);
    json& container = *open_.back();
    // With {"a":1,"a":2} the second assignment overwrites the first and leaves 2. An earlier
    // container under the same key is closed by then, so open_ holds no pointer into what is
    // replaced.
    if (container.is_object()) return container[std::move(key_)] = std::move(next);
    container.push_back(std::move(next));
    // Taken after push_back, which may have moved the elements to a larger buffer.
    return container.back();
  }

  // The objects and arrays still open, innermost last. An element added to an array never
  // moves a container that is still open: that would be the array's last element.
  std::vector<json*> open_;
  std::string key_;
};

// The answer as one JSON value; fails with "failed to parse response: %w".
Result<json> parseAnswer(std::string_view answer) {
  ValueBuilder builder;
  // An error of the walk is returned before the builder's is looked at, so broken JSON outranks a
  // number that is too large.
  if (auto walked = jsontext::walk(answer, builder); !walked) {
    return fail("failed to parse response: " + walked.error());
  }
  // The walk succeeds even when a number could not be read, as the builder put null in its place;
  // without this check that null would pass for an absent value. It applies to every number in the
  // answer, also under keys that no record names.
  if (!builder.error.empty()) return fail("failed to parse response: " + builder.error);
  // The move is needed because value is a member of a local, which a return statement would
  // otherwise copy, tree and all.
  return std::move(builder.value);
}

}  // namespace

template <class T>
Result<T> decode(std::string_view answer) {
  auto value = parseAnswer(answer);
  if (!value) return std::unexpected(value.error());
  // The braces give plain members without an initializer a zero value, which is what remains for
  // keys the answer lacks.
  T record{};
  // An answer of null counts as a record with nothing set, not as an error.
  if (value->is_null()) return record;
  if (!value->is_object()) {
    return fail(
        fmt::format("failed to parse response: json: cannot unmarshal {} into value of type {}",
                    kindOf(*value), Schema<T>::name));
  }
  std::string error;
  // On failure the half-filled record is dropped and the caller gets only the message.
  if (!readFields(*value, record, error)) return fail("failed to parse response: " + error);
  return record;
}

// Gives null as an empty object, so a caller can look up keys without a test of its own. Strings
// may hold bytes that are not UTF-8, on which the JSON library's dump throws unless told to
// replace or ignore them.
Result<nlohmann::json> decodeObject(std::string_view answer) {
  auto value = parseAnswer(answer);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return json::object();
  if (!value->is_object()) {
    return fail(
        fmt::format("failed to parse response: json: cannot unmarshal {} into value of type object",
                    kindOf(*value)));
  }
  return value;
}

// The body of decode is in this file alone, so other files can link only against the types listed
// here. A new record needs its Schema above and, if it is decoded on its own, a line here.
// FieldError has none, so it can be read only as part of another record.
template Result<Problem> decode<Problem>(std::string_view);
template Result<Account> decode<Account>(std::string_view);
template Result<AccountPlan> decode<AccountPlan>(std::string_view);
template Result<PlanLimits> decode<PlanLimits>(std::string_view);
template Result<AccountSubscription> decode<AccountSubscription>(std::string_view);
template Result<SignInLink> decode<SignInLink>(std::string_view);
template Result<Domain> decode<Domain>(std::string_view);
template Result<Destination> decode<Destination>(std::string_view);
template Result<Alias> decode<Alias>(std::string_view);
template Result<Rule> decode<Rule>(std::string_view);
template Result<Credential> decode<Credential>(std::string_view);
template Result<SMTPSettings> decode<SMTPSettings>(std::string_view);
template Result<DNSCheck> decode<DNSCheck>(std::string_view);
template Result<DNSRecord> decode<DNSRecord>(std::string_view);
template Result<LogEntry> decode<LogEntry>(std::string_view);
template Result<LogAddress> decode<LogAddress>(std::string_view);
template Result<LogEvent> decode<LogEvent>(std::string_view);
template Result<SenderCheck> decode<SenderCheck>(std::string_view);
template Result<StoredMessage> decode<StoredMessage>(std::string_view);
template Result<QueuedEmail> decode<QueuedEmail>(std::string_view);
template Result<QueuedLog> decode<QueuedLog>(std::string_view);
template Result<ScheduledSend> decode<ScheduledSend>(std::string_view);
template Result<AccountEnvelope> decode<AccountEnvelope>(std::string_view);
template Result<DomainEnvelope> decode<DomainEnvelope>(std::string_view);
template Result<RuleEnvelope> decode<RuleEnvelope>(std::string_view);
template Result<DNSCheckEnvelope> decode<DNSCheckEnvelope>(std::string_view);
template Result<SMTPSettingsEnvelope> decode<SMTPSettingsEnvelope>(std::string_view);
template Result<CountEnvelope> decode<CountEnvelope>(std::string_view);
template Result<LogEntriesEnvelope> decode<LogEntriesEnvelope>(std::string_view);

}  // namespace odx::httpapi
