// The requests about scheduled copies, shared by the scheduled commands and the assistant
// server. Nothing here prints.
#pragma once

#include <string>
#include <string_view>

#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

// The list of copies waiting for their send time, of every domain.
inline constexpr std::string_view scheduledSendsPath = "/domains/scheduled-sends";

// The list's query: {"domain": domain}, or none for an empty domain.
httpapi::Query scheduledFilter(std::string_view domain);

// DELETEs one waiting copy, the log id escaped as one path segment. Returns the service's
// answer (the cancelled copy) as it came.
Result<std::string> cancelScheduled(const httpapi::Session& session, std::string_view logID);

}  // namespace odx::commands
