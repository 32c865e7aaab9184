// The page envelope every list answers with: {"data":[...],"next_cursor":"...","has_more":bool}.
// Cursors are opaque to clients: the position after which the next page starts, the list it
// belongs to, and a check made with the server's secret.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/problems.h"
#include "sandbox/router.h"

namespace odx::sandbox {

inline constexpr size_t kDefaultPageSize = 50;
inline constexpr size_t kMaxPageSize = 250;

struct PageRequest {
  size_t limit = kDefaultPageSize;
  uint64_t after = 0;  // items whose sequence number is above this one
};

// Reads "limit" and "cursor" of the query; `list` names the list ("domains",
// "aliases:example.com") so that a cursor of one list is refused by another.
std::expected<PageRequest, Problem> readPageRequest(const Query& query, std::string_view list,
                                                    std::string_view secret);

// One page of `items` (sequence number and JSON, in creation order, already filtered).
Json pageOf(const std::vector<std::pair<uint64_t, Json>>& items, const PageRequest& page,
            std::string_view list, std::string_view secret);

std::string makeCursor(std::string_view list, uint64_t after, std::string_view secret);

}  // namespace odx::sandbox
