/*
 * Drives Session::ReadAll against a scripted fake server to pin down how it walks a list page by
 * page, hands pages to a callback, and gives up on lists that are broken, endless or too large. A
 * test scripts its routes on server_, reads through open(), then checks the items or the error and
 * the requests the server recorded. Later pages usually have a route with a cursor value, which
 * wins over the plain route when the request carries that cursor. The server lives through all
 * cases of a test, so loops that count requests clear the record first.
 */
#include "httpapi/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpapi/session_fixtures.h"

namespace odx::httpapi {
namespace {

using testlib::page;
using testlib::Reply;

// The items of a list numbered from first to last: {"id":first} and on.
std::vector<std::string> numbered(int first, int last) {
  // A last below first gives no items, which the tests of empty pages use: numbered(1, 0) is
  // empty.
  std::vector<std::string> items;
  for (int i = first; i <= last; ++i) items.push_back(R"({"id":)" + std::to_string(i) + "}");
  return items;
}

TEST_F(SessionTest, ReadAllFollowsTheCursorOverOneConnection) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1"));
  // This page's cursor has a slash in it, to show that a cursor is escaped when it is sent back:
  // it goes out as c%2F2.
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(200, page(numbered(250, 499), "c/2"));
  server_.on("GET", "/domains", {{"cursor", "c/2"}}).reply(200, page(numbered(500, 599)));
  auto items = open().ReadAll("/domains", {{"query", "a b"}});
  ASSERT_TRUE(items) << items.error().text();
  ASSERT_EQ(items->size(), 600u);
  // ASSERT stops at the first wrong item; EXPECT could report up to 600 of them.
  for (int i = 0; i < 600; ++i) ASSERT_EQ((*items)[i], R"({"id":)" + std::to_string(i) + "}");

  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The limit of 250 is ReadAll's own addition. The caller's query goes along with every page, and
  // the keys are sent in alphabetical order, which puts cursor first from the second page on.
  EXPECT_EQ(sent[0].rawQuery, "limit=250&query=a+b");
  EXPECT_EQ(sent[1].rawQuery, "cursor=c1&limit=250&query=a+b");
  EXPECT_EQ(sent[2].rawQuery, "cursor=c%2F2&limit=250&query=a+b");
  // The three pages share one connection, so following a list does not cost a new one for each
  // page.
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(SessionTest, ReadAllLetsTheCallerSetTheLimit) {
  server_.on("GET", "/domains/a.com/aliases").reply(200, page(numbered(1, 2)));
  auto items = open().ReadAll("/domains/a.com/aliases", {{"limit", "10"}});
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 2u);
  ASSERT_EQ(server_.requests().size(), 1u);
  // The caller's limit takes the place of the default 250; it is not sent beside it.
  EXPECT_EQ(server_.requests()[0].rawQuery, "limit=10");
}

TEST_F(SessionTest, ReadAllOfAnEmptyListMakesOneRequest) {
  // A missing or null data is an empty list and a missing or null has_more means no more pages.
  // Even a body of plain null counts as an empty last page.
  const std::string pages[] = {
      R"({"data":[],"has_more":false})",
      R"({"data":null,"next_cursor":null,"has_more":null})",
      R"({})",
      "null",
  };
  for (const auto& body : pages) {
    SCOPED_TRACE(body);
    // Drops the requests of the bodies before, so that the count of one below belongs to this body
    // alone.
    server_.clearRequests();
    server_.on("GET", "/domains").reply(200, body);
    auto items = open().ReadAll("/domains");
    ASSERT_TRUE(items) << items.error().text();
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(server_.requests().size(), 1u);
  }
}

TEST_F(SessionTest, ReadAllKeepsItemsAsTheServiceWroteThem) {
  server_.on("GET", "/domains")
      .reply(200,
             "{\"has_more\":false, \"data\": [ {\"z\":1.0,\"a\":\"\\u00e9\\/\"} ,\n"
             "{\"nested\": [1, 2e3, {}]}, null, \"text\" ]}");
  auto items = open().ReadAll("/domains");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(*items, (std::vector<std::string>{R"({"z":1.0,"a":"\u00e9\/"})",
                                              R"({"nested": [1, 2e3, {}]})", "null", R"("text")"}));
}

TEST_F(SessionTest, ReadAllRejectsPagesThatAreNotEnvelopes) {
  struct Case {
    std::string body;
    std::string error;
  };
  // Apart from the last, these bodies fail on their JSON or its types. The last is well formed,
  // but its has_more and next_cursor contradict each other.
  const Case cases[] = {
      {"", "failed to parse response: unexpected end of JSON input"},
      {"[1,2]", "failed to parse response: json: cannot unmarshal array into value of type Page"},
      {R"({"data":{}})",
       "failed to parse response: json: cannot unmarshal object into field Page.data of type "
       "array"},
      {R"({"data":[],"has_more":"yes"})",
       "failed to parse response: json: cannot unmarshal string into field Page.has_more of type "
       "boolean"},
      {R"({"data":[],"next_cursor":7,"has_more":true})",
       "failed to parse response: json: cannot unmarshal number into field Page.next_cursor of "
       "type string"},
      // Following these would ask for the same page for ever.
      {R"({"data":[1],"has_more":true})",
       "failed to parse response: has_more is true but next_cursor is empty"},
  };
  // One session serves all cases, so a rejected page must not keep it from reading the next list.
  Session session = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One reply per case: a ReadAll that went on to a second request would get the fake server's
    // own error text instead of the one expected.
    server_.on("GET", "/domains").reply(200, c.body);
    auto items = session.ReadAll("/domains");
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().text(), c.error);
  }
}

TEST_F(SessionTest, ReadAllStopsWhenTheCursorRepeats) {
  // Neither route value nor handler looks at the cursor, so this route answers both requests. The
  // first sends no cursor and learns "same"; the second sends it and gets it back, which is the
  // earliest point at which a repeat can be seen.
  server_.on("GET", "/domains")
      .reply(200, page(numbered(1, 1), "same"))
      .reply(200, page(numbered(1, 1), "same"));
  auto items = open().ReadAll("/domains");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(),
            R"(failed to parse response: next_cursor "same" repeats the cursor sent)");
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(SessionTest, ReadAllStopsAfterEmptyPagesInARow) {
  struct Case {
    std::string name;
    // Every page says has_more, with a fresh cursor, up to the twentieth, which ends the list.
    std::vector<int> itemsPerPage;
    // How many pages are asked for before ReadAll gives up.
    int requests;
    std::string error;
  };
  // In the second case the items on pages 3 and 6 each set the count back to zero, so only pages
  // 7, 8 and 9 make three in a row. In the first case the fourth page is never asked for.
  const Case cases[] = {
      {"three empty pages",
       {0, 0, 0, 0},
       3,
       "failed to parse response: has_more is true after 3 empty pages in a row"},
      {"an item between them starts the count again",
       {0, 0, 1, 0, 0, 1, 0, 0, 0},
       9,
       "failed to parse response: has_more is true after 3 empty pages in a row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    // The handler stays with the server after this turn of the loop, so it shares ownership of its
    // counter.
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.on("GET", "/domains").handle([&c, served](const testlib::RecordedRequest&) {
      int n = served->fetch_add(1);
      // Pages past the end of the vector are empty too.
      int items = n < static_cast<int>(c.itemsPerPage.size()) ? c.itemsPerPage[n] : 0;
      // Pages 0 to 18 carry the cursors c0 to c18 and the twentieth has none. A ReadAll that
      // failed to stop would thus come to an end and fail the checks below instead of running for
      // ever.
      return Reply{200, page(numbered(1, items), n < 19 ? "c" + std::to_string(n) : "")};
    });
    auto items = open().ReadAll("/domains");
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().text(), c.error);
    EXPECT_EQ(server_.requests().size(), static_cast<size_t>(c.requests));
  }
}

TEST_F(SessionTest, ReadAllStopsAListLargerThanItReads) {
  // Full pages of about 4 MB, each with a fresh cursor: no cursor repeats and no page is
  // empty, so only the size of the whole list can stop a server that never ends it.
  const std::vector<std::string> items(250, '"' + std::string(16000, 'x') + '"');
  // Made once: only the cursor, five digits at the end, changes from page to page.
  const std::string full = page(items, "c00000");
  // Without a cursor this page ends the list. It is a little shorter than a full one, so a list
  // ending with it stays within a bound worked out from full pages.
  const std::string lastPage = page(items);
  auto pageNumber = [&](int n, bool last) {
    if (last) return lastPage;
    std::string digits = std::to_string(n);
    std::string body = full;
    // The body ends in the cursor's digits, a quote and a brace, hence the 2. Page 12 overwrites
    // the last two zeros of c00000 and gives c00012. As many characters go in as come out, so
    // every full page has the same size; this holds up to five digits.
    body.replace(body.size() - 2 - digits.size(), digits.size(), digits);
    return body;
  };
  // An item is 16002 bytes with its quotes, so a page of 250 is just over 4,000,000. Against 64
  // MiB, or 67,108,864 bytes, 16 such pages fit and a 17th does not.
  const int pagesWithin = static_cast<int>(maxListBytes / full.size());
  struct Case {
    std::string name;
    int lastPage;  // 0: the list never ends
    int requests;
  };
  // An endless list is noticed only when the page that crosses the bound has been read, hence one
  // request more than fits.
  const Case cases[] = {
      {"a list that never ends", 0, pagesWithin + 1},
      {"a list that ends just within the bound", pagesWithin, pagesWithin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.on("GET", "/domains").handle([&, served](const testlib::RecordedRequest&) {
      // Counts from 1, so that a lastPage of 0 matches no page.
      int n = served->fetch_add(1) + 1;
      return Reply{200, pageNumber(n, n == c.lastPage)};
    });
    auto read = open().ReadAll("/domains");
    // Checked before the outcome, because a failed ASSERT below would leave the test without
    // showing the count.
    EXPECT_EQ(server_.requests().size(), static_cast<size_t>(c.requests));
    if (c.lastPage == 0) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(),
                "failed to read response: the list is larger than 64 MiB, more than ondrix reads");
    } else {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(read->size(), items.size() * static_cast<size_t>(c.lastPage));
    }
  }
}

TEST_F(SessionTest, ReadAllEndsAtTheFirstError) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1"));
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(500, R"({"detail":"Lost the page."})");
  size_t handedOver = 0;
  auto items =
      open().ReadAll("/domains", {}, [&handedOver](std::span<const std::string> items) -> Result<> {
        // The first page is handed over although the read as a whole fails later. A caller must be
        // ready to have seen part of a list that then ends in an error.
        handedOver += items.size();
        return {};
      });
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().text(), "Lost the page.");
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(handedOver, 250u);
}

// The caller's failure stops the handing over, not the reading: the list is read to its end,
// and a page that fails later has the last word.
TEST_F(SessionTest, ReadAllReturnsTheCallersFailureOnceTheListIsRead) {
  // This route and the next serve both turns of the loop, so they repeat.
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1")).repeat();
  server_.on("GET", "/domains", {{"cursor", "c1"}})
      .reply(200, page(numbered(250, 499), "c2"))
      .repeat();
  server_.on("GET", "/domains", {{"cursor", "c2"}}).reply(200, page(numbered(500, 599)));
  // In the second turn the requests carry query=x. For cursor c2 this route then matches two
  // values against one and wins, so the last page fails; in the first turn the route above
  // answers.
  server_.on("GET", "/domains", {{"cursor", "c2"}, {"query", "x"}})
      .reply(500, R"({"detail":"Lost the page."})");
  for (const std::string query : {"", "x"}) {
    SCOPED_TRACE(query);
    int told = 0;
    auto items = open().ReadAll("/domains", query.empty() ? Query{} : Query{{"query", query}},
                                [&told](std::span<const std::string>) -> Result<> {
                                  ++told;
                                  return fail("no room");
                                });
    ASSERT_FALSE(items);
    // Both turns have the callback fail on the first page. The error of the third page replaces
    // that failure when there is one.
    EXPECT_EQ(items.error().text(), query.empty() ? "no room" : "Lost the page.");
    // After its failure the callback is not called again, although two more pages are asked for.
    EXPECT_EQ(told, 1);
  }
}

// Each page's items reach the caller, on its own thread, only once the next page has been
// asked for: what the caller does with them overlaps that page's round trip.
TEST_F(SessionTest, ReadAllAsksForTheNextPageBeforeHandingOverAPage) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 249), "c1"));
  server_.on("GET", "/domains", {{"cursor", "c1"}}).reply(200, page(numbered(250, 499), "c2"));
  server_.on("GET", "/domains", {{"cursor", "c2"}}).reply(200, page(numbered(500, 599)));
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> firstItems;
  // Collected here and compared at the end, so one late request shows up as false at its page's
  // position.
  std::vector<bool> nextAskedFor;
  auto items = open().ReadAll("/domains", {}, [&](std::span<const std::string> items) -> Result<> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    firstItems.push_back(items.front());
    // The last page has no next one to wait for.
    size_t expected = std::min<size_t>(firstItems.size() + 1, 3);
    // The request for the next page may still be on its way, so the callback waits for it. The
    // first page waits for 2 requests, the second for 3, the third again for 3. Were the next page
    // asked for only after the callback returned, the wait would run into the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_.requests().size() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    nextAskedFor.push_back(server_.requests().size() >= expected);
    return {};
  });
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 600u);
  EXPECT_EQ(firstItems,
            (std::vector<std::string>{R"({"id":0})", R"({"id":250})", R"({"id":500})"}));
  EXPECT_EQ(nextAskedFor, (std::vector<bool>{true, true, true}));
}

TEST_F(SessionTest, ReadAllRetriesAPageAfterTooManyRequests) {
  server_.on("GET", "/domains").reply(200, page(numbered(0, 0), "c1"));
  // The two replies of this route answer the same page in turn: first the 429, to which header()
  // adds Retry-After, then the page itself.
  server_.on("GET", "/domains", {{"cursor", "c1"}})
      .reply(429, R"({"detail":"Slow down."})")
      .header("Retry-After", "5")
      .reply(200, page(numbered(1, 1)));
  auto items = open().ReadAll("/domains");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 2u);
  // There was one wait, and its length came from the Retry-After header.
  EXPECT_EQ(waitedSeconds(), std::vector<int64_t>{5});
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The retry repeats the request for the page that was refused, cursor included; the list does
  // not start over.
  EXPECT_EQ(sent[2].rawQuery, sent[1].rawQuery);
}

}  // namespace
}  // namespace odx::httpapi
