// Session::ReadAll: every item of a paged list. Each page is asked for as soon as the cursor of
// the one before is known: the transfer thread reads a page's envelope (the cursor, whether
// more follow) and sends the next request at once, and the calling thread takes the page's
// items apart, and hands them to the caller, while that request is on its way.
#include "httpapi/paging.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "httpapi/session.h"
#include "httpapi/url_encoding.h"
#include "jsontext/jsontext.h"
#include "support/json_errors.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::httpapi {

namespace {

// Empty pages in a row that ReadAll follows while they say has_more; the next is not asked for.
constexpr int maxEmptyPagesInARow = 3;

std::string_view kindOf(std::string_view raw) {
  return kindName(jsonKindOf(raw));
}

}  // namespace

Result<Envelope> parseEnvelope(std::string body) {
  Envelope page;
  page.body = std::move(body);
  std::string_view value = trim(page.body, jsonSpace);
  if (value == "null") return page;
  if (!value.empty() && !value.starts_with('{')) {
    if (auto valid = jsontext::validate(value); !valid) return fail(valid.error());
    return fail(fmt::format("json: cannot unmarshal {} into value of type Page", kindOf(value)));
  }
  auto members = jsontext::objectMembers(page.body);
  if (!members) return fail(members.error());
  auto mismatch = [](std::string_view raw, std::string_view field, std::string_view type) {
    return fail(fmt::format("json: cannot unmarshal {} into field Page.{} of type {}", kindOf(raw),
                            field, type));
  };
  for (const auto& [key, raw] : *members) {
    // A repeated key counts with its last value, as for every other answer.
    if (key == "data") {
      page.dataStart = page.dataLength = 0;
      page.holdsItems = false;
      if (raw == "null") continue;
      if (!raw.starts_with('[')) return mismatch(raw, "data", "array");
      page.dataStart = static_cast<size_t>(raw.data() - page.body.data());
      page.dataLength = raw.size();
      page.holdsItems = !trim(raw.substr(1, raw.size() - 2), jsonSpace).empty();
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

Result<std::vector<std::string>> pageItems(const Envelope& page) {
  if (!page.holdsItems) return std::vector<std::string>();
  auto elements = jsontext::arrayElements(page.data());
  if (!elements) return fail(elements.error());
  return std::vector<std::string>(elements->begin(), elements->end());
}

namespace {

// A page as it reaches the calling thread: its envelope, or why the reading ends, and whether
// another page has been asked for.
struct Arrival {
  Result<Envelope> page;
  bool more = false;
};

// One reading of a list, from the first request to the last page. The transfer thread asks for
// page after page and hands each over in order; the calling thread waits for them. The session
// is only borrowed: the calling thread waits until the last page has arrived, and nothing is
// asked for after that.
class PagedRead : public std::enable_shared_from_this<PagedRead> {
 public:
  PagedRead(const Session& session, std::string path, Query values)
      : session_(session), path_(std::move(path)), values_(std::move(values)) {}

  // Asks for the page that values_ name.
  void request() {
    session_.readAsync(fmt::format("{}?{}", path_, encodeQuery(values_)),
                       [self = shared_from_this()](Result<std::string> answer) {
                         self->onAnswer(std::move(answer));
                       });
  }

  // The next page, in order, once it has arrived.
  Arrival next() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return !arrivals_.empty(); });
    Arrival arrival = std::move(arrivals_.front());
    arrivals_.pop_front();
    return arrival;
  }

 private:
  void onAnswer(Result<std::string> answer) {
    if (!answer) return deliver({std::unexpected(std::move(answer.error())), false});
    // Each page is bounded on its own; without a bound on all of them, a server that never
    // ends its list would fill the memory.
    listBytes_ += answer->size();
    if (listBytes_ > maxListBytes) {
      return deliver({fail(fmt::format("failed to read response: the list is larger than {} MiB, "
                                       "more than ondrix reads",
                                       maxListBytes >> 20)),
                      false});
    }
    auto page = parseEnvelope(std::move(*answer));
    if (!page) return deliver({fail(page.error().wrapped("failed to parse response: ")), false});
    emptyPages_ = page->holdsItems ? 0 : emptyPages_ + 1;
    if (!page->hasMore) return deliver({std::move(page), false});
    if (auto followed = follow(page->nextCursor); !followed) {
      return deliver({std::unexpected(std::move(followed.error())), false});
    }
    deliver({std::move(page), true});
    request();
  }

  // Sets the cursor of the next request, unless following it would go on for ever: a missing
  // or repeated cursor would ask for the same page again, and a server that hands out fresh
  // cursors to empty pages would be followed for ever too.
  Result<void> follow(const std::string& cursor) {
    if (cursor.empty()) {
      return fail("failed to parse response: has_more is true but next_cursor is empty");
    }
    if (emptyPages_ == maxEmptyPagesInARow) {
      return fail(
          fmt::format("failed to parse response: has_more is true after {} empty pages in a row",
                      maxEmptyPagesInARow));
    }
    auto sent = values_.find("cursor");
    if (sent != values_.end() && sent->second == cursor) {
      return fail(fmt::format("failed to parse response: next_cursor {} repeats the cursor sent",
                              quote(cursor)));
    }
    values_["cursor"] = cursor;
    return {};
  }

  void deliver(Arrival arrival) {
    {
      std::lock_guard lock(mutex_);
      arrivals_.push_back(std::move(arrival));
    }
    arrived_.notify_one();
  }

  const Session& session_;
  const std::string path_;
  // The query of the next request, the empty pages in a row and the list's bytes so far:
  // touched by one answer after the other, never by two at once.
  Query values_;
  int emptyPages_ = 0;
  size_t listBytes_ = 0;  // the answers' bytes so far
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Arrival> arrivals_;
};

}  // namespace

Result<std::vector<std::string>> Session::ReadAll(std::string_view path, const Query& query,
                                                  const PageItems& onPage) const {
  Query values{{"limit", "250"}};
  for (const auto& [name, value] : query) values[name] = value;
  auto reading = std::make_shared<PagedRead>(*this, std::string(path), std::move(values));
  reading->request();

  std::vector<std::string> items;
  std::optional<Error> refused;  // onPage's failure
  for (;;) {
    Arrival arrival = reading->next();
    if (!arrival.page) return std::unexpected(std::move(arrival.page.error()));
    auto pageItemsRead = pageItems(*arrival.page);
    if (!pageItemsRead) {
      // The envelope's check covered the items' JSON, so this cannot happen; were it to, the
      // next page asked for is let arrive before the reading ends.
      while (arrival.more) arrival = reading->next();
      return fail(pageItemsRead.error().wrapped("failed to parse response: "));
    }
    size_t first = items.size();
    for (auto& item : *pageItemsRead) items.push_back(std::move(item));
    if (onPage && !refused) {
      auto taken = onPage(std::span<const std::string>(items).subspan(first));
      if (!taken) refused = std::move(taken.error());
    }
    if (!arrival.more) {
      if (refused) return std::unexpected(std::move(*refused));
      return items;
    }
  }
}

}  // namespace odx::httpapi
