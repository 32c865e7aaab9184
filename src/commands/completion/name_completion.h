// Completion of what lives in the account: domains, alias addresses, rules, credential user
// names and scheduled sends, for the commands that take them. Names come from the cache while
// fresh (commands/completion/name_cache.h), else from the service with the key in force, and a
// Tab never waits more than completionBudget (or what ODX_COMPLETION_WAIT says) on the network:
// what has not come by then is answered from the cache, stale if need be, or not at all.
// Completion never prompts and never fails: without a key, a cache or an answer it offers nothing.
#pragma once

#include <chrono>
#include <vector>

#include "cli/command.h"
#include "commands/world.h"

namespace odx::commands {

inline constexpr std::chrono::milliseconds completionBudget{300};

// The first argument: a domain of the account. No candidates for later arguments.
cli::CompleteFunc completeDomain(World& world);
// The first argument: a domain; the second: a rule of it, by position and by id.
cli::CompleteFunc completeDomainAndRule(World& world);
// The first argument: a domain; the second: an SMTP credential's user name on it.
cli::CompleteFunc completeDomainAndCredential(World& world);
// The first argument: an alias address: the aliases of every domain, or once "@" is typed, of
// the domains that begin with what follows it.
cli::CompleteFunc completeAliasAddress(World& world);
// A sender's address (send's --from): on a domain of the account that can send (its sending
// records in place, neither blocked nor frozen), the aliases of those domains, and once "@" is
// typed, the name before it on each of those domains that begins with what follows it.
cli::CompleteFunc completeSenderAddress(World& world);
// The first argument: the log id of a scheduled send.
cli::CompleteFunc completeScheduledLogId(World& world);

// Always the same values, such as a flag's fixed choices.
cli::CompleteFunc completeChoices(std::vector<cli::Candidate> choices);

}  // namespace odx::commands
