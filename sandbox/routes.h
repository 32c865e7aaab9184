// The API's resources, one source file each; every file adds its routes to the router.
#pragma once

#include <expected>
#include <string_view>

#include "sandbox/problems.h"
#include "sandbox/router.h"
#include "sandbox/state.h"

namespace odx::sandbox {

void addAccountRoutes(Router& router);
void addDomainRoutes(Router& router);
void addDnsRoutes(Router& router);
void addAliasRoutes(Router& router);
void addRuleRoutes(Router& router);
void addLogRoutes(Router& router);
void addCredentialRoutes(Router& router);
void addDeliveryRoutes(Router& router);
// Adds /domains/scheduled-sends, which must come before the routes of /domains/{domain}.
void addOutboundRoutes(Router& router);

// The domain named by the call's {domain} segment, or the 404 problem that names it.
std::expected<DomainRecord*, Problem> domainOf(const Call& call, State& state);

// The page at /sign-in/<token> that a dashboard link opens: it works once, until it expires.
// Only opening it (`use`) counts as its one use; a HEAD request, as link previews send, doesn't.
Reply signInPage(State& state, std::string_view token, bool use, Clock::time_point now);

// The page at /stored/<token> that a log entry's stored-copy link opens: the email as it
// arrived, until the link expires.
Reply storedCopyPage(State& state, std::string_view token, Clock::time_point now);

}  // namespace odx::sandbox
