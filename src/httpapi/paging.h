// One page of a paged list as the API answers it: {"data":[...],"has_more":...,
// "next_cursor":"..."}. Session::ReadAll reads a list page after page through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace odx::httpapi {

struct Page {
  std::vector<std::string> items;  // each item's raw JSON text
  std::string nextCursor;
  bool hasMore = false;
};

// The page an answer's text holds: null is an empty last page; a repeated key counts with its
// last value; a field of the wrong type, or text that is not JSON, is an error.
Result<Page> parsePage(std::string_view text);

}  // namespace odx::httpapi
