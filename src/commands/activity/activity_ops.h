// The activity log's paths, which the activity command and the assistant server share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace odx::commands {

// How many of the latest entries are listed when no number is given.
inline constexpr int64_t defaultLogEntries = 25;

// "/domains/<domain>/logs?" and the query: "limit" in decimal and, when the search text is not
// empty, "query" with it, form-encoded with the keys sorted. The limit goes out unchecked, so
// the service answers a value it doesn't take.
std::string latestLogsPath(std::string_view domain, std::string_view search, int64_t limit);

// "/domains/<domain>/logs/<log id>", the log id escaped as one path segment.
std::string logEntryPath(std::string_view domain, std::string_view logId);

}  // namespace odx::commands
