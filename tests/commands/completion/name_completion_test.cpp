// Completion of the account's names through the hidden command the shells' scripts call: what is
// offered, what is kept in the cache folder, and that a Tab never waits long for the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/run_command.h"
#include "testlib/files.h"
#include "testlib/manual_clock.h"

namespace odx::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kDomains[] =
    R"({"data":[{"domain":"example.com"},{"domain":"example.org"},)"
    R"({"domain":"bad name.example"},{"domain":"$(touch x).example"},{"domain":"\u001b[2J.example"}],)"
    R"("has_more":false})";

class NameCompletion : public APICommandTest {
 protected:
  CommandResult complete(const std::vector<std::string>& words) {
    return runCommand(withArgs({"__complete"}, words));
  }

  fs::path cacheFile(const std::string& name) const { return cacheDir() / "ondrix" / name; }

  // A cache file as an earlier Tab would have left it, written long enough ago to be stale.
  void staleCache(const std::string& name, const std::string& names) {
    fs::create_directories(cacheFile(name).parent_path());
    std::ofstream(cacheFile(name)) << server.baseURL() << "\n" << names;
    fs::last_write_time(cacheFile(name),
                        fs::file_time_type::clock::now() - std::chrono::minutes(2));
  }
};

TEST_F(NameCompletion, DomainsComeFromTheServiceOnceThenFromTheCache) {
  server.on("GET", "/domains").reply(200, kDomains);

  for (int tab = 0; tab < 2; ++tab) {
    SCOPED_TRACE(tab);
    CommandResult r = complete({"dns", "exa"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Names the shell would read otherwise, or that would reach the terminal raw, are left out.
    EXPECT_EQ(r.out, "example.com\nexample.org\n:4\n");
  }
  ASSERT_EQ(server.requests().size(), 1u) << "the second Tab answers from the cache";
  EXPECT_EQ(server.requests()[0].target, "/v1/domains?limit=250");

  // The cache holds the service's address and the names, never the key, in a folder of the
  // user's alone.
  const std::string kept = testlib::readFile(cacheFile("domains"));
  EXPECT_EQ(kept, server.baseURL() + "\nexample.com\nexample.org\n");
  struct stat folder {};
  ASSERT_EQ(::stat((cacheDir() / "ondrix").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(cacheDir())) {
    if (entry.is_regular_file()) {
      EXPECT_THAT(testlib::readFile(entry.path()), Not(HasSubstr(testKey)));
    }
  }
}

TEST_F(NameCompletion, EachCommandOffersItsKindOfName) {
  server.on("GET", "/domains").reply(200, kDomains).repeat();
  server.on("GET", "/domains/example.com/rules")
      .reply(200, page({R"({"id":"rul_a","position":1})", R"({"id":"rul_b","position":2})"}));
  server.on("GET", "/domains/example.com/credentials")
      .reply(200, page({R"({"id":7,"username":"orders"})"}));
  server.on("GET", "/domains/example.com/aliases")
      .reply(200, page({R"({"alias":"hello"})", R"({"alias":"*"})"}));
  server.on("GET", "/domains/example.org/aliases").reply(200, page({R"({"alias":"hello"})"}));
  server.on("GET", "/domains/scheduled-sends")
      .reply(200, page({R"({"log_id":"log_1","recipient":"guest@example.net"})"}));
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"filters", "edit", "example.com", ""},
       "1\trul_a\nrul_a\tposition 1\n2\trul_b\nrul_b\tposition 2\n:4\n"},
      {{"filters", "edit", "example.com", "1", ""}, ":4\n"},
      {{"credentials", "revoke", "example.com", "o"}, "orders\n:4\n"},
      // Every domain's aliases; "*" is one the shell would expand, so it is not offered.
      {{"addresses", "pause", "hel"}, "hello@example.com\nhello@example.org\n:4\n"},
      {{"addresses", "pause", "hello@example.c"}, "hello@example.com\n:4\n"},
      {{"scheduled", "cancel", ""}, "log_1\tto guest@example.net\n:4\n"},
      {{"activity", "example.org", ""}, ":4\n"},
      // Fixed choices of flags, also written with "=", and of the global --output.
      {{"addresses", "pause", "hello@example.com", "--mode", ""},
       "return\treturning email\nhold\tholding email\ndiscard\tdiscarding email\n:4\n"},
      {{"settings", "example.com", "--backup-mx=o"},
       "--backup-mx=on\tkeep other MX records\n--backup-mx=off\tonly our MX records\n:4\n"},
      {{"plan", "-o", "j"}, "json\tthe API's answer\n:4\n"},
      {{"filters", "new", "example.com", "--operator", "ends"}, "ends_with\n:4\n"},
      // A flag that takes anything still leaves the shell to complete file names.
      {{"send", "--attach", ""}, ":0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CommandResult r = complete(c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// send --from offers addresses on the domains that can send: their aliases, and once "@" is
// typed, that name on each of them.
TEST_F(NameCompletion, SendFromOffersAddressesOfTheDomainsThatCanSend) {
  server.on("GET", "/domains")
      .reply(200, page({R"({"domain":"example.com","sending_ready":true})",
                        R"({"domain":"example.net","sending_ready":true})",
                        R"({"domain":"receives.example","receiving_ready":true})",
                        R"({"domain":"frozen.example","sending_ready":true,"frozen":true})",
                        R"({"domain":"blocked.example","sending_ready":true,"banned":true})"}))
      .repeat();
  server.on("GET", "/domains/example.com/aliases")
      .reply(200, page({R"({"alias":"hello"})", R"({"alias":"*"})", R"({"alias":"orders"})"}))
      .repeat();
  server.on("GET", "/domains/example.net/aliases")
      .reply(200, page({R"({"alias":"hello"})"}))
      .repeat();
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const Case cases[] = {
      {{"send", "--from", ""}, "hello@example.com\norders@example.com\nhello@example.net\n:4\n"},
      {{"send", "--to", "a@example.org", "--from", "or"}, "orders@example.com\n:4\n"},
      {{"send", "--from=hello@example.c"}, "--from=hello@example.com\n:4\n"},
      // Any name on a domain that can send; an alias is offered once.
      {{"send", "--from", "ana@"}, "ana@example.com\nana@example.net\n:4\n"},
      {{"send", "--from", "hello@"}, "hello@example.com\nhello@example.net\n:4\n"},
      {{"send", "--from", "ana@example.n"}, "ana@example.net\n:4\n"},
      // A name the shell would read otherwise is not offered.
      {{"send", "--from", "a$b@"}, ":4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CommandResult r = complete(c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// Without a key, or with a service that fails, a Tab offers nothing and says nothing.
TEST_F(NameCompletion, NeverPromptsOrPrintsAnError) {
  environment.unset("ODX_API_KEY");
  CommandResult noKey = complete({"dns", ""});
  EXPECT_EQ(noKey.status, 0);
  EXPECT_EQ(noKey.err, "");
  EXPECT_EQ(noKey.out, ":4\n");

  environment.set("ODX_API_KEY", testKey);
  server.on("GET", "/domains").reply(500, R"({"status":500,"detail":"Down."})");
  CommandResult down = complete({"dns", ""});
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(down.out, ":4\n");
  EXPECT_FALSE(fs::exists(cacheFile("domains"))) << "a failure is not kept as no names";
}

// A slow service costs a Tab at most the budget: it answers with the stale names it has, or
// with none, and a fresh Tab later still asks again.
TEST_F(NameCompletion, ASlowServiceIsWaitedForAtMostTheBudget) {
  server.on("GET", "/domains")
      .reply(testlib::Reply(200, kDomains, {}, std::chrono::milliseconds(2000)))
      .repeat();

  auto timed = [&](const std::vector<std::string>& words) {
    const auto start = std::chrono::steady_clock::now();
    CommandResult r = complete(words);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    return r;
  };
  EXPECT_EQ(timed({"dns", ""}).out, ":4\n");
  staleCache("domains", "old.example\n");
  EXPECT_EQ(timed({"dns", ""}).out, "old.example\n:4\n");
  // Names of another service are never offered.
  std::ofstream(cacheFile("domains")) << "https://elsewhere.example/v1\nother.example\n";
  EXPECT_EQ(timed({"dns", ""}).out, ":4\n");
}

// The wait is measured by the world's clock: the service's answer, held back until that clock
// has passed a wait of a minute, comes too late, however little real time went by.
TEST_F(NameCompletion, TheWaitIsMeasuredByTheWorldsClock) {
  environment.set("ODX_COMPLETION_WAIT", "1m");
  auto clock = std::make_shared<testlib::ManualClock>();
  std::promise<void> tabOver;
  std::shared_future<void> over = tabOver.get_future().share();
  server.on("GET", "/domains").handle([clock, over](const testlib::RecordedRequest&) {
    clock->advance(std::chrono::minutes(1));
    over.wait_for(std::chrono::seconds(10));
    return testlib::Reply(200, kDomains);
  });
  Streams streams;
  commands::World tab = world(streams);
  tab.clock = clock;

  EXPECT_EQ(commands::Run({"__complete", "dns", ""}, tab), 0);
  tabOver.set_value();

  EXPECT_EQ(streams.out.str(), ":4\n");
}

// ODX_COMPLETION_WAIT gives a slow service longer; a setting that is no length of time is
// passed over for the budget.
TEST_F(NameCompletion, TheWaitCanBeSetLonger) {
  server.on("GET", "/domains")
      .reply(testlib::Reply(200, kDomains, {}, std::chrono::milliseconds(700)))
      .repeat();
  environment.set("ODX_COMPLETION_WAIT", "soon");
  EXPECT_EQ(complete({"dns", ""}).out, ":4\n");
  environment.set("ODX_COMPLETION_WAIT", "20s");
  EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");
}

}  // namespace
}  // namespace odx::testing
