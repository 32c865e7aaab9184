#include "commands/domains/overview.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using testlib::RecordedRequest;
using Query = std::multimap<std::string, std::string>;

std::string total(int n) {
  return json{{"total", n}}.dump();
}

TEST_F(Domains, OverviewPrintsEveryPageInOrderWithCountsAndNotes) {
  useTokyoTime();
  server.on("GET", "/domains")
      .reply(200, page({R"({"domain":"a.example.com","receiving_ready":true,"sending_ready":true})",
                        R"({"domain":"bücher.example","banned":true,"frozen":true,
                            "removal_at":"2026-03-31T20:00:00Z"})"},
                       "p2"));
  server.on("GET", "/domains", {{"cursor", "p2"}})
      .reply(200, page({R"({"domain":"c.example.org","receiving_ready":true})"}));
  server.on("GET", "/domains/a.example.com/aliases/count").reply(200, total(3));
  server.on("GET", "/domains/a.example.com/rules/count").reply(200, total(2));
  server.on("GET", "/domains/b%C3%BCcher.example/aliases/count").reply(200, total(7));
  server.on("GET", "/domains/b%C3%BCcher.example/rules/count").reply(200, total(5));
  server.on("GET", "/domains/c.example.org/aliases/count").reply(200, total(12));
  // A failed count shows "?" and fails nothing.
  server.on("GET", "/domains/c.example.org/rules/count")
      .reply(500, R"({"status":500,"detail":"Something broke."})");

  CommandResult r = runCommand({"overview"});

  EXPECT_EQ(r.err, "Couldn't count the rules of c.example.org: Something broke.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "DOMAIN           FORWARDING   SENDING      ALIASES   RULES   NOTE\n"
            "a.example.com    active       active       3         2       \n"
            "bücher.example   not active   not active   7         5       "
            "blocked, frozen, removal on 2026-04-01\n"
            "c.example.org    active       not active   12        ?       \n");
  auto listed = server.requests("GET", "/domains");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].query, (Query{{"limit", "250"}}));
  EXPECT_EQ(listed[1].query, (Query{{"cursor", "p2"}, {"limit", "250"}}));
  EXPECT_EQ(server.requests().size(), 8u);
}

// A count that could not be had is never shown as 0, which would read as none: its cell shows
// "?", and one line after the table says how many of each kind failed and why the first did,
// in the table's order. The table stays whole and the command succeeds.
TEST_F(Domains, OverviewShowsACountItCouldNotHaveAsAQuestionMark) {
  const std::string busy =
      R"({"status":429,"detail":"Too many requests; wait a second and try again."})";
  std::vector<std::string> items;
  for (std::string name : {"a.example", "b.example", "c.example", "d.example"}) {
    items.push_back(json{{"domain", name}, {"receiving_ready", true}}.dump());
  }
  server.on("GET", "/domains").reply(200, page(items));
  server.on("GET", "/domains/a.example/aliases/count").reply(200, total(4));
  server.on("GET", "/domains/a.example/rules/count").reply(200, total(0));
  server.on("GET", "/domains/b.example/aliases/count").reply(200, total(2));
  server.on("GET", "/domains/b.example/rules/count").reply(429, busy);
  server.on("GET", "/domains/c.example/aliases/count").reply(200, R"({"total":"many"})");
  server.on("GET", "/domains/c.example/rules/count").reply(429, busy);
  server.on("GET", "/domains/d.example/aliases/count").reply(200, total(1));
  server.on("GET", "/domains/d.example/rules/count").reply(200, total(3));

  CommandResult r = runCommand({"overview"});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "DOMAIN      FORWARDING   SENDING      ALIASES   RULES   NOTE\n"
            "a.example   active       not active   4         0       \n"
            "b.example   active       not active   2         ?       \n"
            "c.example   active       not active   ?         ?       \n"
            "d.example   active       not active   1         3       \n");
  // One line for both kinds: b.example's rules come first in the table.
  EXPECT_EQ(r.err,
            "Couldn't count the aliases of c.example and the rules of 2 domains: Too many "
            "requests; wait a second and try again.\n");
}

TEST_F(Domains, OverviewSendsTheFiltersAsQueryKeys) {
  server.on("GET", "/domains").reply(200, page({})).repeat();
  struct Case {
    std::vector<std::string> flags;
    Query query;
  };
  const Case cases[] = {
      {{}, {{"limit", "250"}}},
      {{"--find", ""}, {{"limit", "250"}}},
      {{"--find", "shop & co", "--needs-dns"},
       {{"limit", "250"}, {"query", "shop & co"}, {"receiving_ready", "false"}}},
      {{"--needs-dns"}, {{"limit", "250"}, {"receiving_ready", "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"overview"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No domain matches. Connect one with: ondrix connect <domain>\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].query, c.query);
  }
}

TEST_F(Domains, OverviewInJSONPrintsTheListingAndCountsNothing) {
  struct Case {
    std::vector<std::string> items;
    std::string out;
  };
  const Case cases[] = {
      {{}, "[]\n"},
      {{R"({"domain":"a<b>.example","receiving_ready":true})"},
       "[\n  {\n    \"domain\": \"a\\u003cb\\u003e.example\",\n    \"receiving_ready\": true\n  "
       "}\n]\n"},
  };
  for (const Case& c : cases) {
    server.clearRequests();
    server.on("GET", "/domains").reply(200, page(c.items));

    CommandResult r = runCommand({"overview", "--output", "json"});

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/domains");
  }
}

// The counts of all domains are fetched side by side through one session. Each count answer
// waits until every domain's count of that kind has arrived (or a second has passed), so the
// peak of requests in flight shows how many ran at once; then it is delayed, the first domains
// longest, so the rows show that the table keeps the listing's order, not the finishing order.
class ConcurrencyOverview : public Domains {
 protected:
  static constexpr int domains = 20;

  // Holds each request of a kind until all of that kind are in flight.
  struct Gate {
    std::mutex mutex;
    std::condition_variable arrivedAll;
    std::map<std::string, int> arrived;
    int inFlight = 0;
    int peak = 0;
    bool timedOut = false;

    void pass(const std::string& kind) {
      std::unique_lock lock(mutex);
      peak = std::max(peak, ++inFlight);
      if (++arrived[kind] == domains) arrivedAll.notify_all();
      if (!arrivedAll.wait_for(lock, std::chrono::seconds(1),
                               [&] { return timedOut || arrived[kind] == domains; })) {
        timedOut = true;  // a client that holds some back: let the rest through at once
        arrivedAll.notify_all();
      }
      --inFlight;
    }
  };
};

TEST_F(ConcurrencyOverview, CountsRunSideBySide) {
  constexpr auto delay = std::chrono::milliseconds(500);
  Gate gate;
  std::vector<std::string> items;
  std::string expected = fmt::format("{:<18}{:<13}{:<13}{:<10}{:<8}NOTE\n", "DOMAIN", "FORWARDING",
                                     "SENDING", "ALIASES", "RULES");
  for (int i = 0; i < domains; ++i) {
    std::string name = fmt::format("d{:02}.example.com", i);
    items.push_back(json{{"domain", name}, {"receiving_ready", true}}.dump());
    for (std::string kind : {"aliases", "rules"}) {
      int count = kind == "aliases" ? i : 2 * i;
      server.on("GET", "/domains/" + name + "/" + kind + "/count")
          .handle([&gate, kind, count, i, delay](const RecordedRequest&) {
            gate.pass(kind);
            return testlib::Reply(200, total(count), {}, delay - std::chrono::milliseconds(10 * i));
          });
    }
    expected +=
        fmt::format("{:<18}{:<13}{:<13}{:<10}{:<8}\n", name, "active", "not active", i, 2 * i);
  }
  server.on("GET", "/domains").reply(200, page(items));

  auto start = std::chrono::steady_clock::now();
  CommandResult r = runCommand({"overview"});
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(server.requests().size(), 1u + 2 * domains);
  EXPECT_EQ(gate.peak, domains);
  EXPECT_FALSE(gate.timedOut);
  // Two delays when side by side, forty one after the other; the bound leaves room for a
  // sanitizer build on a busy machine, which takes up to a second to open the connections.
  EXPECT_LT(took, 6 * delay);
}

}  // namespace
}  // namespace odx::testing
