// A domain's filter rules. This version keeps each domain's list and answers its count.
#include "sandbox/routes.h"

#include <nlohmann/json.hpp>

namespace odx::sandbox {

namespace {

Outcome countRules(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  return jsonReply(Json{{"total", (*domain)->rules.size()}});
}

}  // namespace

void addRuleRoutes(Router& router) {
  router.add("GET", "/domains/{domain}/rules/count", countRules);
}

}  // namespace odx::sandbox
