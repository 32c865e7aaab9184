// Completion of the account's names through the hidden command the shells' scripts call: what is
// offered, what is kept in the cache folder, and that a Tab never waits long for the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/completion/name_cache.h"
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

  // The first line of a cache file of this service's names for the test's key.
  std::string identity() const { return commands::cacheIdentity(server.baseURL(), testKey); }

  // A cache file as an earlier Tab would have left it, written `ago` ago (long enough to be
  // stale unless told otherwise), in a folder of the user's alone.
  void cached(const std::string& name, const std::string& names,
              std::chrono::seconds ago = std::chrono::minutes(2)) {
    fs::create_directories(cacheFile(name).parent_path());
    fs::permissions(cacheFile(name).parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(cacheFile(name)) << identity() << "\n" << names;
    fs::last_write_time(cacheFile(name), fs::file_time_type::clock::now() - ago);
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
  EXPECT_EQ(kept, identity() + "\nexample.com\nexample.org\n");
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
  cached("domains", "old.example\n");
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

// Names read back from the cache pass the same check as names from the service: what the shell
// or the terminal would read otherwise is not offered, and a description is shown escaped.
TEST_F(NameCompletion, NamesFromTheCacheAreCheckedAsTheServicesAre) {
  cached("domains", "$(id>/tmp/x).example\n\x1b[2J.example\nok.example\n", std::chrono::seconds(0));
  cached("rules-example.com", "1\trul_a\x1b]0;title\x07\n", std::chrono::seconds(0));
  EXPECT_EQ(complete({"dns", ""}).out, "ok.example\n:4\n");
  EXPECT_EQ(complete({"filters", "edit", "example.com", ""}).out, "1\trul_a\\x1b]0;title\\a\n:4\n");
  EXPECT_TRUE(server.requests().empty()) << "fresh names are not asked for again";
}

// Names kept for one key are no other key's: with another key in force they are neither
// offered nor taken for fresh.
TEST_F(NameCompletion, NamesAreOfTheKeyInForce) {
  server.on("GET", "/domains").reply(200, kDomains);
  EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");
  server.on("GET", "/domains").reply(500, R"({"status":500,"detail":"Down."})");
  environment.set("ODX_API_KEY", "odx_another_key_987");
  EXPECT_EQ(complete({"dns", ""}).out, ":4\n");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(testlib::readFile(cacheFile("domains")), Not(HasSubstr("odx_another_key_987")));
}

// A file whose time lies ahead, as a wrong clock or a hand leaves it, is not fresh for ever:
// the service is asked again.
TEST_F(NameCompletion, NamesFromTheFutureAreStale) {
  cached("domains", "old.example\n", -std::chrono::hours(1));
  server.on("GET", "/domains").reply(200, kDomains);
  EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Another user's, "nobody"'s. Only root can give a file away.
constexpr uid_t kOtherUser = 65534;

// A cache folder that someone else could have filled is neither read nor written: its names
// are not offered, nothing in it is changed, and a link there of another user's is not
// followed (it could lead the Tab to change the user's own files).
TEST_F(NameCompletion, TrustsOnlyACacheFolderOfTheUsersAlone) {
  const fs::path docs = configDir() / "docs";
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"a folder others may change",
       [&] { fs::permissions(cacheFile("domains").parent_path(), fs::perms::all); }},
      {"a folder of another user's",
       [&] { ASSERT_EQ(::chown(cacheFile("domains").parent_path().c_str(), kOtherUser, -1), 0); },
       true},
      {"another user's link to the user's own folder",
       [&] {
         fs::remove_all(cacheFile("domains").parent_path());
         fs::create_directory_symlink(docs, cacheFile("domains").parent_path());
         ASSERT_EQ(::lchown(cacheFile("domains").parent_path().c_str(), kOtherUser, -1), 0);
       },
       true},
  };
  server.on("GET", "/domains").reply(200, kDomains).repeat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove_all(cacheDir());
    fs::remove_all(docs);
    fs::create_directories(docs);
    fs::permissions(docs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::ofstream(docs / "domains") << identity() << "\nplanted.example\n";
    cached("domains", "planted.example\n", std::chrono::seconds(0));
    c.setup();
    const auto before = fs::last_write_time(docs / "domains");

    // The service's names, which are kept nowhere.
    EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");

    EXPECT_EQ(fs::status(docs).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(fs::last_write_time(docs / "domains"), before);
    EXPECT_EQ(testlib::readFile(docs / "domains"), identity() + "\nplanted.example\n");
    EXPECT_EQ(testlib::readFile(cacheFile("domains")), identity() + "\nplanted.example\n");
  }
}

// A link of the user's own to a folder of the user's alone is a cache folder as good as one.
TEST_F(NameCompletion, ALinkOfTheUsersOwnLeadsToTheCache) {
  const fs::path elsewhere = configDir() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(cacheDir());
  fs::create_directory_symlink(elsewhere, cacheDir() / "ondrix");
  server.on("GET", "/domains").reply(200, kDomains);
  EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");
  EXPECT_EQ(testlib::readFile(elsewhere / "domains"), identity() + "\nexample.com\nexample.org\n");
  EXPECT_EQ(complete({"dns", ""}).out, "example.com\nexample.org\n:4\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace odx::testing
