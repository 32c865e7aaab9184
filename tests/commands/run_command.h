// Runs commands in-process in a world of the test's making: the standard streams captured, no
// environment variables but those the test sets, a configuration folder of its own, and local
// times in UTC.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/tree.h"
#include "commands/world.h"
#include "testlib/fake_api_server.h"
#include "testlib/fixed_zone.h"

namespace odx::testing {

using testlib::page;

struct CommandResult {
  int status = 0;
  std::string out;
  std::string err;
};

// The aliases of the domain most tests use, and the alias "hello" among them.
inline constexpr char kAliases[] = "/domains/example.com/aliases";
inline constexpr char kHello[] = "/domains/example.com/aliases/42";

// The arguments, then more: withArgs({"filters", "new", "example.com"}, c.flags).
inline std::vector<std::string> withArgs(std::vector<std::string> args,
                                         const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A command's standard streams: the input given, the outputs kept; no terminal.
struct Streams {
  explicit Streams(std::string input = "") : in(std::move(input)) {}
  commands::IO io() { return {in, out, err, -1}; }

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
};

// A fixture whose every test starts with no environment variables, so without a key, and with
// its own empty configuration folder.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::filesystem::temp_directory_path() /
              ("ondrix-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
  }
  void TearDown() override { std::filesystem::remove_all(config_); }

  // The world a command of this test runs in, on the streams given.
  commands::World world(Streams& streams) const {
    commands::World made{.io = streams.io(),
                         .environment = environment,
                         .configFolder = config_.string(),
                         .cacheFolder = cacheDir().string(),
                         .zone = zone};
    if (wallClock) made.wallClock = wallClock;
    return made;
  }

  // Runs the command line with the input, in text output unless the arguments say otherwise.
  CommandResult runCommand(const std::vector<std::string>& args, const std::string& input = "") {
    Streams streams(input);
    commands::World commandWorld = world(streams);
    int status = commands::Run(args, commandWorld);
    return {status, streams.out.str(), streams.err.str()};
  }

  const std::filesystem::path& configDir() const { return config_; }
  std::filesystem::path keyFile() const { return config_ / "ondrix" / "api-key"; }
  // The key file holding the content as a save leaves it: for the user alone, in a folder of
  // the user's alone.
  void saveKeyFile(std::string_view content) const {
    namespace fs = std::filesystem;
    fs::create_directories(keyFile().parent_path());
    fs::permissions(keyFile().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << content;
    fs::permissions(keyFile(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
  }
  // The user's cache folder: completion keeps names in ondrix/ in it.
  std::filesystem::path cacheDir() const { return config_ / "cache"; }

  // The variables the commands see.
  Environment environment;
  // The zone the commands show and read local times in.
  std::shared_ptr<const platform::TimeZone> zone =
      std::make_shared<testlib::FixedZone>(std::chrono::seconds(0), "UTC");
  // The time of day the commands see; the system's when empty.
  std::function<std::time_t()> wallClock;

 private:
  std::filesystem::path config_;
};

// A fixture with a fake API server that ODX_API_URL points at, and a key in ODX_API_KEY. When
// a test ends, the server's script must have been kept to (FakeAPIServer::verify).
class APICommandTest : public CommandTest {
 protected:
  static constexpr const char* testKey = "odx_test_0123456789";
  void SetUp() override {
    CommandTest::SetUp();
    environment.set("ODX_API_URL", server.baseURL());
    environment.set("ODX_API_KEY", testKey);
  }
  void TearDown() override {
    EXPECT_TRUE(server.verify());
    CommandTest::TearDown();
  }

  // The aliases hold "hello" (id 42), listed for each case of a table; the methods given
  // answer for it as often as asked: PUT with the alias, DELETE with nothing.
  void scriptHello(std::initializer_list<std::string_view> methods) {
    server.on("GET", kAliases)
        .reply(200, page({R"({"id":42,"alias":"hello","enabled":true,"destinations":[]})"}))
        .repeat();
    for (std::string_view method : methods) {
      if (method == "PUT") {
        server.on("PUT", kHello)
            .reply(200, R"({"id":42,"alias":"hello","enabled":false})")
            .repeat();
      } else {
        server.on(method, kHello).reply(204, "").repeat();
      }
    }
  }

  testlib::FakeAPIServer server;
};

}  // namespace odx::testing
