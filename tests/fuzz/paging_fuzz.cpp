// The decoding of one page of a paged list (its envelope, then its items), held against
// nlohmann's reading of the same text:
// where both read it, the items are the elements of "data" as written, and "has_more" and
// "next_cursor" agree; a page that nlohmann reads as a well-formed envelope is not refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "httpapi/paging.h"
#include "jsontext/jsontext.h"

namespace {

using nlohmann::json;

// Whether a member is absent, null, or of the type the envelope needs.
bool fits(const json& envelope, const char* name, json::value_t type) {
  auto found = envelope.find(name);
  return found == envelope.end() || found->is_null() || found->type() == type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto page = odx::httpapi::parseEnvelope(std::string(text));
  // The envelope's check covers the items' JSON: taking them apart then never fails.
  auto items = page ? odx::httpapi::pageItems(*page) : std::vector<std::string>();
  FUZZ_CHECK(items.has_value());
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (!page) {
    const bool envelope =
        value.is_null() || (value.is_object() && fits(value, "data", json::value_t::array) &&
                            fits(value, "has_more", json::value_t::boolean) &&
                            fits(value, "next_cursor", json::value_t::string));
    FUZZ_CHECK(!envelope || !odx::jsontext::validate(text));
    return 0;
  }
  if (value.is_null()) {
    FUZZ_CHECK(items->empty() && !page->hasMore && page->nextCursor.empty());
    return 0;
  }
  FUZZ_CHECK(value.is_object());
  const json given = value.value("data", json::array());
  const json& list = given.is_null() ? json::array() : given;
  FUZZ_CHECK(items->size() == list.size());
  for (size_t i = 0; i < items->size(); ++i) {
    FUZZ_CHECK(odx::jsontext::validate((*items)[i]).has_value());
    FUZZ_CHECK(json::parse((*items)[i]) == list[i]);
  }
  const json more = value.value("has_more", json(false));
  FUZZ_CHECK(page->hasMore == (more.is_boolean() && more.get<bool>()));
  const json cursor = value.value("next_cursor", json(""));
  FUZZ_CHECK(page->nextCursor == (cursor.is_string() ? cursor.get<std::string>() : ""));
  return 0;
}
