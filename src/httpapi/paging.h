// One page of a paged list as the API answers it: {"data":[...],"has_more":...,
// "next_cursor":"..."}. Session::ReadAll reads a list page after page through these: the
// envelope on the transfer thread, the items on the calling thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace odx::httpapi {

// A page's envelope: the answer, where its items are in it, and what decides the next request.
struct Envelope {
  std::string body;
  // The raw "data" array in body; empty when the page has none.
  size_t dataStart = 0;
  size_t dataLength = 0;
  bool holdsItems = false;
  std::string nextCursor;
  bool hasMore = false;

  std::string_view data() const { return std::string_view(body).substr(dataStart, dataLength); }
};

// Reads the envelope and checks every part of it, the items' JSON too; the items themselves
// are taken apart later, by pageItems. null is an empty last page; a repeated key counts with
// its last value; a field of the wrong type, or text that is not JSON, is an error.
Result<Envelope> parseEnvelope(std::string body);

// The page's items as raw JSON texts, in their order.
Result<std::vector<std::string>> pageItems(const Envelope& page);

}  // namespace odx::httpapi
