/*
 * Builds the query that narrows the list of waiting copies and the request that cancels one.
 */
#include "commands/scheduled/scheduled_ops.h"

#include "httpapi/url_encoding.h"

namespace odx::commands {

httpapi::Query scheduledFilter(std::string_view domain) {
  // An empty query leaves the list unfiltered.
  if (domain.empty()) return {};
  return {{"domain", std::string(domain)}};
}

Result<std::string> cancelScheduled(const httpapi::Session& session, std::string_view logID) {
  return session.Write("DELETE",
                       std::string(scheduledSendsPath) + "/" + httpapi::escapePathSegment(logID));
}

}  // namespace odx::commands
