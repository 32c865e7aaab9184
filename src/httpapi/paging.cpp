// Session::ReadAll: every item of a paged list, page after page.
#include "httpapi/session.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpapi/url_encoding.h"
#include "jsontext/jsontext.h"
#include "support/json_errors.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::httpapi {

namespace {

// Empty pages in a row that ReadAll follows while they say has_more; the next is not asked for.
constexpr int maxEmptyPagesInARow = 3;

struct Page {
  std::vector<std::string> items;
  std::string nextCursor;
  bool hasMore = false;
};

std::string_view kindOf(std::string_view raw) {
  return kindName(jsonKindOf(raw));
}

Result<Page> parsePage(std::string_view text) {
  if (auto valid = jsontext::validate(text); !valid) return fail(valid.error());
  std::string_view value = trim(text, jsonSpace);
  Page page;
  if (value == "null") return page;
  if (!value.starts_with('{')) {
    return fail(fmt::format("json: cannot unmarshal {} into value of type Page", kindOf(value)));
  }
  auto members = jsontext::objectMembers(value);
  if (!members) return fail(members.error());
  auto mismatch = [](std::string_view raw, std::string_view field, std::string_view type) {
    return fail(fmt::format("json: cannot unmarshal {} into field Page.{} of type {}", kindOf(raw),
                            field, type));
  };
  for (const auto& [key, raw] : *members) {
    // A repeated key counts with its last value, as for every other answer.
    if (key == "data") {
      page.items.clear();
      if (raw == "null") continue;
      if (!raw.starts_with('[')) return mismatch(raw, "data", "array");
      auto elements = jsontext::arrayElements(raw);
      if (!elements) return fail(elements.error());
      page.items.assign(elements->begin(), elements->end());
    } else if (key == "next_cursor") {
      page.nextCursor.clear();
      if (raw == "null") continue;
      if (!raw.starts_with('"')) return mismatch(raw, "next_cursor", "string");
      try {
        page.nextCursor = nlohmann::json::parse(raw).get<std::string>();
      } catch (const nlohmann::json::exception&) {
        return fail("json: invalid string in field Page.next_cursor");
      }
    } else if (key == "has_more") {
      if (raw == "null") {
        page.hasMore = false;
      } else if (raw == "true" || raw == "false") {
        page.hasMore = raw == "true";
      } else {
        return mismatch(raw, "has_more", "boolean");
      }
    }
  }
  return page;
}

}  // namespace

Result<std::vector<std::string>> Session::ReadAll(std::string_view path, const Query& query) const {
  Query values{{"limit", "250"}};
  for (const auto& [name, value] : query) values[name] = value;

  std::vector<std::string> items;
  int emptyPages = 0;  // in a row
  for (;;) {
    auto answer = call("GET", fmt::format("{}?{}", path, encodeQuery(values)), {}, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    auto page = parsePage(*answer);
    if (!page) return fail(page.error().wrapped("failed to parse response: "));
    emptyPages = page->items.empty() ? emptyPages + 1 : 0;
    for (auto& item : page->items) items.push_back(std::move(item));
    if (!page->hasMore) return items;
    // Following a missing or repeated cursor would ask for the same page forever, and a server
    // that hands out fresh cursors to empty pages would be followed forever too.
    if (page->nextCursor.empty()) {
      return fail("failed to parse response: has_more is true but next_cursor is empty");
    }
    if (emptyPages == maxEmptyPagesInARow) {
      return fail(
          fmt::format("failed to parse response: has_more is true after {} empty pages in a row",
                      maxEmptyPagesInARow));
    }
    auto sent = values.find("cursor");
    if (sent != values.end() && sent->second == page->nextCursor) {
      return fail(fmt::format("failed to parse response: next_cursor {} repeats the cursor sent",
                              quote(page->nextCursor)));
    }
    values["cursor"] = page->nextCursor;
  }
}

}  // namespace odx::httpapi
