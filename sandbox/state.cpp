/*
 * Looks up and removes domains in the shared state, and turns its records into the JSON the API
 * answers with. Nothing here locks, so callers hold State::mutex, as Server::answer does around
 * each dispatch.
 */
#include "sandbox/state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace odx::sandbox {

// Matches without regard to ASCII case, so "Example.COM" finds example.com. The pointer is into
// the domains list, and adding or removing a domain can leave it dangling.
DomainRecord* State::findDomain(std::string_view name) {
  for (DomainRecord& domain : domains) {
    if (equalFoldASCII(domain.name, name)) return &domain;
  }
  return nullptr;
}

bool State::removeDomain(std::string_view name) {
  auto it = std::find_if(domains.begin(), domains.end(),
                         [&](const DomainRecord& d) { return equalFoldASCII(d.name, name); });
  if (it == domains.end()) return false;
  // Erasing shifts the later domains down, so pointers and references to this domain or those
  // after it are no longer valid.
  domains.erase(it);
  return true;
}

Json accountJSON(const Account& account) {
  const PlanLimits& l = account.limits;
  return Json{{"email", account.email},
              {"plan",
               {{"title", account.planTitle},
                {"cycle", account.cycle},
                {"limits",
                 {{"domains", l.domains},
                  {"aliases_per_domain", l.aliasesPerDomain},
                  {"rules_per_domain", l.rulesPerDomain},
                  {"forwards_a_month", l.forwardsAMonth},
                  {"sends_a_month", l.sendsAMonth},
                  {"log_days", l.logDays}}}}},
              {"subscription", {{"renews_at", account.renewsAt}, {"ends_at", account.endsAt}}}};
}

// Leaves out what the record holds besides, such as its DNS findings, aliases, rules and
// templates.
Json domainJSON(const DomainRecord& d) {
  return Json{{"domain", d.name},
              {"receiving_ready", d.receivingReady},
              {"sending_ready", d.sendingReady},
              {"banned", d.banned},
              {"frozen", d.frozen},
              {"notification_email", d.notificationEmail},
              {"mx_strict", d.mxStrict},
              {"whitelabel", d.whitelabel},
              {"removal_at", d.removalAt},
              {"created_at", d.createdAt}};
}

Json destinationsJSON(const std::vector<Destination>& destinations) {
  // Starts as an explicit array so that no destinations, as for a drop rule, gives [] and not
  // null.
  Json list = Json::array();
  for (const Destination& d : destinations) {
    list.push_back(Json{{"type", d.type}, {"address", d.address}});
  }
  return list;
}

Json aliasJSON(const AliasRecord& a) {
  return Json{{"id", a.id},
              {"alias", a.name},
              {"destinations", destinationsJSON(a.destinations)},
              {"enabled", a.enabled},
              {"paused_handling", a.pausedHandling},
              {"important_only", a.importantOnly},
              {"reply_from_alias", a.replyFromAlias}};
}

}  // namespace odx::sandbox
