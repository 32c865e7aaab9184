// The sandbox's whole world, kept in memory: the account, its domains and what hangs off
// each domain. Routes read and change it while holding `mutex`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/logs.h"
#include "sandbox/outbound.h"
#include "sandbox/problems.h"
#include "sandbox/util.h"

namespace odx::sandbox {

struct PlanLimits {
  int64_t domains = 0;
  int64_t aliasesPerDomain = 0;
  int64_t rulesPerDomain = 0;
  int64_t forwardsAMonth = 0;
  int64_t sendsAMonth = 0;
  int64_t logDays = 0;
};

struct Account {
  std::string email;
  std::string planTitle;
  std::string cycle;
  bool paid = false;  // record domains (whitelabel) need a paid plan
  PlanLimits limits;
  std::string renewsAt;
  std::string endsAt;
};

struct Destination {
  std::string type;  // "email" or "webhook"
  std::string address;
};

struct AliasRecord {
  int64_t id = 0;
  uint64_t seq = 0;  // creation order, for paging
  std::string name;
  std::vector<Destination> destinations;
  bool enabled = true;
  std::string pausedHandling = "bounce";
  bool importantOnly = false;
  bool replyFromAlias = false;
};

// A filter rule of a domain. Its position is its place in the domain's list of rules.
struct RuleRecord {
  std::string id;    // "rul_" and random base32
  std::string type;  // "condition" or "expression"
  bool active = true;
  bool frozen = false;  // held off: its position is beyond the plan's limit
  // "field", "operator" and "value" of a condition, or "expression".
  std::map<std::string, std::string> config;
  std::string action;
  std::vector<Destination> destinations;
};

// An SMTP credential of a domain. Its password is kept only as a salted hash.
struct CredentialRecord {
  int64_t id = 0;
  uint64_t seq = 0;
  std::string username;  // compared exactly: "Orders" and "orders" are two credentials
  std::string createdAt;
  int64_t sentThisMonth = 0;
  std::vector<std::string> sendsAs;  // full addresses on the domain
  std::string expiresAt;             // empty for no expiry
  std::string passwordSalt;
  std::string passwordHash;
};

struct PendingDNSRecord {
  std::vector<std::string> values;
  Clock::time_point visibleAt;
};

struct DomainRecord {
  uint64_t seq = 0;
  std::string name;  // lower case; domain names are compared without case
  bool receivingReady = false;
  bool sendingReady = false;
  bool banned = false;
  bool frozen = false;
  std::string notificationEmail;
  bool mxStrict = false;
  std::string whitelabel;
  std::string removalAt;
  std::string createdAt;
  std::string dnsHost;
  std::string dnsHostGuide;
  // What a DNS lookup finds now for each record role ("mx", "spf", ...); absent is nothing.
  std::map<std::string, std::vector<std::string>> dnsFound;
  // Records published to show up later, as at a DNS provider whose changes take a while to
  // spread: by role, the values a lookup finds from their time on.
  std::map<std::string, PendingDNSRecord> dnsPending;
  std::vector<AliasRecord> aliases;
  std::vector<RuleRecord> rules;  // in their running order
  std::vector<LogRecord> logs;    // oldest first
  std::vector<CredentialRecord> credentials;
  std::vector<TemplateRecord> templates;
  std::vector<ScheduledCopy> scheduled;  // in the order they were sent
};

struct SignInToken {
  std::string token;
  Clock::time_point expiresAt;
  bool used = false;
};

struct State {
  std::mutex mutex;

  Account account;
  std::vector<DomainRecord> domains;  // in creation order
  std::vector<SignInToken> signIns;
  // Where the server is reached, "http://127.0.0.1:8725", for the links it hands out.
  std::string origin;
  // Secret for the check in paging cursors, so that a cursor we did not give out is refused.
  std::string cursorSecret;
  // The sends of the last day that came with an Idempotency-Key, by key.
  std::map<std::string, IdempotentSend> idempotentSends;
  // How many bytes the attachments of one email may come to, once decoded.
  size_t maxAttachmentBytes = kMaxAttachmentBytes;

  uint64_t nextSeq = 1;
  int64_t nextAliasId = 1001;
  int64_t nextCredentialId = 501;

  uint64_t takeSeq() { return nextSeq++; }
  DomainRecord* findDomain(std::string_view name);
  bool removeDomain(std::string_view name);
};

Json accountJSON(const Account& account);
Json domainJSON(const DomainRecord& domain);
Json destinationsJSON(const std::vector<Destination>& destinations);
Json aliasJSON(const AliasRecord& alias);

}  // namespace odx::sandbox
