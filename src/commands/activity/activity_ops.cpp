/*
 * Builds the request paths for a domain's log listing and for a single log entry, both resting on
 * domainPath, with the search text form-encoded and the log id escaped.
 */
#include "commands/activity/activity_ops.h"

#include "commands/common.h"
#include "commands/domains/domains_ops.h"
#include "httpapi/url_encoding.h"

namespace odx::commands {

std::string latestLogsPath(std::string_view domain, std::string_view search, int64_t limit) {
  httpapi::Query query = searchFilter(search);
  query.emplace("limit", std::to_string(limit));
  return domainPath(domain) + "/logs?" + httpapi::encodeQuery(query);
}

std::string logEntryPath(std::string_view domain, std::string_view logId) {
  return domainPath(domain) + "/logs/" + httpapi::escapePathSegment(logId);
}

}  // namespace odx::commands
