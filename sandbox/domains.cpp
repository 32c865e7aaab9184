// The account's domains: listing with filters, connecting, settings, disconnecting, counts.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "sandbox/paging.h"
#include "sandbox/routes.h"
#include "sandbox/validate.h"

namespace odx::sandbox {

namespace {

std::string planDomainsLimit(int64_t limit) {
  if (limit <= 0) return "Your plan doesn't include domains; upgrade to connect one.";
  return fmt::format("Your plan allows {}; disconnect one or upgrade.",
                     countText(limit, "domain", "domains"));
}

const char* kNoRecordDomain =
    "Your plan doesn't include record domains; upgrade to name your DNS records after your own "
    "domain.";

// An unset value passes, and so does an empty text, which clears the address.
void checkNotificationEmail(Fields& fields, const std::optional<std::string>& value) {
  if (value && !value->empty()) {
    if (auto problem = emailProblem(*value)) {
      fields.add("notification_email", *problem + " Send an empty text for none.");
    }
  }
}

// As with the notification email, an empty text is allowed; it takes the record domain away.
void checkWhitelabel(Fields& fields, const std::optional<std::string>& value) {
  if (value && !value->empty()) {
    if (auto problem = domainNameProblem(*value)) fields.add("whitelabel", *problem);
  }
}

Outcome listDomains(const Call& call, State& state) {
  std::vector<FieldError> errors;
  std::optional<bool> receiving;
  if (auto it = call.query.find("receiving_ready"); it != call.query.end()) {
    if (it->second == "true") {
      receiving = true;
    } else if (it->second == "false") {
      receiving = false;
    } else {
      errors.push_back(FieldError{"receiving_ready", "Use true or false."});
    }
  }
  // Read even when the filter above was wrong, so that one answer names the faults of both.
  auto page = readPageRequest(call.query, "domains", state.cursorSecret);
  if (!page) {
    for (FieldError& e : page.error().Errors) errors.push_back(std::move(e));
  }
  if (!errors.empty()) return std::unexpected(invalidFields(std::move(errors)));

  std::string text;
  if (auto it = call.query.find("query"); it != call.query.end()) text = it->second;
  std::vector<std::pair<uint64_t, Json>> items;
  for (const DomainRecord& d : state.domains) {
    // An empty query filters nothing; otherwise the text may stand anywhere in the name, in any
    // ASCII case.
    if (!text.empty() && !containsFoldASCII(d.name, text)) continue;
    if (receiving && d.receivingReady != *receiving) continue;
    // Each domain goes with its seq, the number pageOf gets to place it by; the filters run before
    // paging, so they don't leave gaps in a page.
    items.emplace_back(d.seq, domainJSON(d));
  }
  return jsonReply(pageOf(items, *page, "domains", state.cursorSecret));
}

// Refusals come in a fixed order: field errors, a name already connected, the domain limit, then
// the record domain. State changes only after all of them, so a refused request uses up no seq or
// alias id.
Outcome connectDomain(const Call& call, State& state) {
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  std::optional<std::string> name = fields.text("domain");
  // A "domain" of the wrong type already has its field error; don't add that it is missing.
  bool nameGiven = body->contains("domain") && !(*body)["domain"].is_null();
  // An absent or null "domain" is checked as an empty name. The lookup further down dereferences
  // name, so it relies on each unset case having left a field error.
  if (name || !nameGiven) {
    if (auto problem = domainNameProblem(name.value_or(""))) fields.add("domain", *problem);
  }
  std::optional<std::string> notify = fields.text("notification_email");
  std::optional<std::string> whitelabel = fields.text("whitelabel");
  std::optional<bool> catchAll = fields.flag("catch_all");
  checkNotificationEmail(fields, notify);
  checkWhitelabel(fields, whitelabel);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  // Comes before the limit, so that connecting a domain again on a full plan reports the conflict
  // rather than asking for an upgrade.
  if (const DomainRecord* existing = state.findDomain(*name)) {
    return std::unexpected(conflict(fmt::format("{} is already connected.", existing->name)));
  }
  const Account& account = state.account;
  // With a limit of 1 and one domain connected, 1 >= 1 refuses the second; a limit of 0 refuses
  // the first. The cast keeps the comparison signed.
  if (static_cast<int64_t>(state.domains.size()) >= account.limits.domains) {
    return std::unexpected(planLimit(planDomainsLimit(account.limits.domains)));
  }
  if (whitelabel && !whitelabel->empty() && !account.paid) {
    return std::unexpected(planLimit(kNoRecordDomain));
  }

  DomainRecord domain;
  domain.seq = state.takeSeq();
  // Kept in lower case, which the test for .invalid names in lookupError counts on.
  domain.name = lowerASCII(*name);
  domain.notificationEmail = notify.value_or("");
  domain.whitelabel = lowerASCII(whitelabel.value_or(""));
  domain.createdAt = rfc3339(call.now);
  // The catch-all is made unless the request says false. On a plan without aliases it is left out
  // and the domain still connects.
  if (catchAll.value_or(true) && account.limits.aliasesPerDomain > 0) {
    AliasRecord all;
    all.id = state.nextAliasId++;
    all.seq = state.takeSeq();
    all.name.assign(1, '*');  // not = "*": GCC 12 warns wrongly (-Wrestrict) on that
    all.destinations = {{"email", account.email}};
    domain.aliases.push_back(std::move(all));
  }
  state.domains.push_back(std::move(domain));
  // Reads the stored record, because the local one has been moved from.
  return jsonReply(Json{{"domain", domainJSON(state.domains.back())}}, 201);
}

Outcome showDomain(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  return jsonReply(Json{{"domain", domainJSON(**domain)}});
}

// A partial update: settings not sent keep their values. All checks come before the first write,
// so a refused request changes nothing.
Outcome changeDomain(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, true);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  std::optional<std::string> notify = fields.text("notification_email");
  std::optional<std::string> whitelabel = fields.text("whitelabel");
  std::optional<bool> mxStrict = fields.flag("mx_strict");
  checkNotificationEmail(fields, notify);
  checkWhitelabel(fields, whitelabel);
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));
  // Only naming a record domain needs a paid plan; an account without one may still clear it.
  if (whitelabel && !whitelabel->empty() && !state.account.paid) {
    return std::unexpected(planLimit(kNoRecordDomain));
  }

  DomainRecord& d = **domain;
  if (notify) d.notificationEmail = *notify;
  // This alters the DKIM targets that expectedRecords gives, but the readiness flags stay as they
  // were until the next checkDNS.
  if (whitelabel) d.whitelabel = lowerASCII(*whitelabel);
  // Takes effect at the next DNS check too, where extra MX hosts then fail or pass accordingly.
  if (mxStrict) d.mxStrict = *mxStrict;
  return jsonReply(Json{{"domain", domainJSON(d)}});
}

Outcome disconnectDomain(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  state.removeDomain((*domain)->name);
  return noContent();
}

// The catch-all that connectDomain adds is an entry in aliases like the others, so it is counted.
Outcome countAliases(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  return jsonReply(Json{{"total", (*domain)->aliases.size()}});
}

}  // namespace

// Shared by the handlers for a single domain, here and in the DNS routes. The pointer leads to the
// record held by state, so changes made through it last; the caller doesn't own it.
std::expected<DomainRecord*, Problem> domainOf(const Call& call, State& state) {
  const std::string& name = call.param("domain");
  if (DomainRecord* domain = state.findDomain(name)) return domain;
  return std::unexpected(
      notFound(fmt::format("We don't know the domain {} on your account.", printablePath(name))));
}

void addDomainRoutes(Router& router) {
  router.add("GET", "/domains", listDomains);
  router.add("POST", "/domains", connectDomain);
  router.add("GET", "/domains/{domain}", showDomain);
  router.add("PUT", "/domains/{domain}", changeDomain);
  router.add("DELETE", "/domains/{domain}", disconnectDomain);
  router.add("GET", "/domains/{domain}/aliases/count", countAliases);
}

}  // namespace odx::sandbox
