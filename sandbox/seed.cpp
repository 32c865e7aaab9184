/*
 * Fills a State with its starting account and, for the demo, with domains, aliases and rules
 * written straight into the records, so none of the checks the API routes make apply here. The
 * small add helpers append a record and return a reference to the stored one, which seedDemo then
 * adjusts. DNS findings are set per domain first, and one closing pass runs checkDNS over all of
 * them.
 */
#include "sandbox/seed.h"

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "sandbox/dns.h"
#include "sandbox/rules.h"

namespace odx::sandbox {

namespace {

using Days = std::chrono::days;

// The reference points into state.domains and lasts only while that list doesn't reallocate;
// seedDemo reserves room for exactly the four domains it adds, so a fifth needs a larger reserve.
DomainRecord& addDomain(State& state, std::string name, Clock::time_point createdAt) {
  DomainRecord domain;
  domain.seq = state.takeSeq();
  domain.name = std::move(name);
  domain.createdAt = rfc3339(createdAt);
  state.domains.push_back(std::move(domain));
  return state.domains.back();
}

AliasRecord& addAlias(State& state, DomainRecord& domain, std::string name,
                      std::vector<Destination> destinations) {
  AliasRecord alias;
  // Alias ids come from one counter for the whole state, so the "*" of example.net and the "*" of
  // example.com get different ids.
  alias.id = state.nextAliasId++;
  // Aliases and domains draw from the same sequence: example.com takes the first draw, its five
  // aliases the next five, and example.net the seventh.
  alias.seq = state.takeSeq();
  alias.name = std::move(name);
  alias.destinations = std::move(destinations);
  domain.aliases.push_back(std::move(alias));
  return domain.aliases.back();
}

// Appending makes the call order the order the rules run in. Unlike createRule, this neither
// checks that type, config and action fit together nor calls holdRulesOverLimit, so the caller
// must pass a valid rule and stay within the plan's limit.
RuleRecord& addRule(DomainRecord& domain, std::string type,
                    std::map<std::string, std::string> config, std::string action,
                    std::vector<Destination> destinations = {}) {
  RuleRecord rule;
  rule.id = newRuleId();
  rule.type = std::move(type);
  rule.config = std::move(config);
  rule.action = std::move(action);
  rule.destinations = std::move(destinations);
  domain.rules.push_back(std::move(rule));
  return domain.rules.back();
}

void seedDemo(State& state, Clock::time_point now) {
  Account& account = state.account;
  account.email = "you@example.com";
  account.planTitle = "Pro";
  account.cycle = "yearly";
  account.paid = true;
  account.limits = {10, 1000, 20, 20000, 5000, 30};
  account.renewsAt = rfc3339(now + Days(365));
  // Built from account.email, so it has to come after the address is set above.
  const Destination you{"email", account.email};
  // The references to the domains below must stay valid while the next ones are added.
  state.domains.reserve(4);

  // Fully set up: every record published, aliases in each state.
  DomainRecord& active = addDomain(state, "example.com", now - Days(120));
  active.dnsHost = "Example DNS";
  active.dnsHostGuide = "https://dns.example.net/help/mail-records";
  active.notificationEmail = "alerts@example.com";
  publishRecords(active, {kDnsRoles.begin(), kDnsRoles.end()});
  addAlias(state, active, "*", {you});
  addAlias(state, active, "hello", {you});
  addAlias(state, active, "sales", {you, {"email", "team@example.org"}});
  AliasRecord& orders =
      addAlias(state, active, "orders", {{"webhook", "https://example.com/hooks/mail"}});
  orders.importantOnly = true;
  orders.replyFromAlias = true;
  // Adding this alias may move the earlier ones in memory, so orders must not be used from here
  // on.
  AliasRecord& newsletter = addAlias(state, active, "newsletter", {you});
  newsletter.enabled = false;
  newsletter.pausedHandling = "defer";
  addRule(active, "condition",
          {{"field", "from"}, {"operator", "ends_with"}, {"value", "@spam.example"}}, "reject");
  addRule(active, "condition",
          {{"field", "subject"}, {"operator", "contains"}, {"value", "invoice"}}, "forward",
          {{"email", "accounts@example.org"}});
  RuleRecord& lists = addRule(active, "expression", {{"expression", "list_id != ''"}}, "drop");
  lists.active = false;

  // Just connected: nothing published yet.
  DomainRecord& fresh = addDomain(state, "example.net", now - Days(1));
  addAlias(state, fresh, "*", {you});

  // Published, but wrongly: MX priorities swapped, an old SPF record left beside ours, and
  // another DMARC policy.
  DomainRecord& broken = addDomain(state, "example.org", now - Days(40));
  broken.dnsHost = "Sample Registrar";
  broken.mxStrict = true;
  broken.notificationEmail = "postmaster@example.org";
  // Only the DKIM roles are published properly; the other findings are written by hand below.
  publishRecords(broken, {"dkim_1", "dkim_2"});
  // A lower MX number is preferred, so here mail would try mx2 before mx1.
  broken.dnsFound["mx"] = {"10 mx2.sandbox.ondrix.test", "20 mx1.sandbox.ondrix.test"};
  // SPF allows a domain a single record, so two together are an error even though the second alone
  // names our include.
  broken.dnsFound["spf"] = {"v=spf1 include:mail.oldhost.example ~all",
                            "v=spf1 include:spf.sandbox.ondrix.test ~all"};
  broken.dnsFound["dmarc"] = {"v=DMARC1; p=reject"};
  addAlias(state, broken, "info", {you});

  // Frozen and due for removal.
  DomainRecord& frozen = addDomain(state, "old-shop.example", now - Days(400));
  frozen.frozen = true;
  frozen.removalAt = rfc3339(now + Days(14));
  addAlias(state, frozen, "*", {you});

  // The readiness the records give, as a check would find it; and templates to send with.
  for (DomainRecord& domain : state.domains) {
    // Has to follow all the dnsFound changes above, since the readiness is worked out from them.
    checkDNS(domain, now);
    domain.templates = {
        {"receipt", "Your receipt for order {{order}}",
         "Thank you for your order {{order}}. You paid {{total}}."},
        {"welcome", "Welcome, {{name}}", "Hello {{name}}, and welcome aboard."},
    };
  }
}

void seedEmpty(State& state) {
  Account& account = state.account;
  account.email = "you@example.com";
  account.planTitle = "Free";
  account.paid = false;
  account.limits = {1, 10, 0, 200, 0, 3};
}

}  // namespace

// Appends without clearing and takes no lock: Server::Impl calls it once, on a new state, while it
// is being constructed.
void seedState(State& state, Seed seed, Clock::time_point now) {
  if (seed == Seed::Demo) {
    seedDemo(state, now);
  } else {
    seedEmpty(state);
  }
}

}  // namespace odx::sandbox
