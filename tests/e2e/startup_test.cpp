// What the built program loads: the network's libraries only once a command makes a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testlib/fake_api_server.h"
#include "testlib/process.h"

namespace odx::testlib {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string ondrix = ODX_BINARY_DIR "/ondrix";

// The dynamic loader names every library it loads on standard error when LD_DEBUG=libs.
ProcessResult runTracingLibraries(const std::vector<std::string>& args, EnvChanges env = {}) {
  env["LD_DEBUG"] = "libs";
  return runProcess(ondrix, args, "", env);
}

TEST(Startup, LocalCommandsLoadNoNetworkLibrary) {
  const std::vector<std::vector<std::string>> commands = {
      {"--version"}, {"--help"}, {"__complete", "domains", ""}, {"--no-such-flag"}};
  for (const auto& args : commands) {
    ProcessResult run = runTracingLibraries(args, {{"ODX_API_KEY", "key_0123456789abcdef"}});
    EXPECT_THAT(run.err, Not(HasSubstr("libcurl"))) << args[0];
    EXPECT_THAT(run.err, Not(HasSubstr("libssl"))) << args[0];
  }
}

TEST(Startup, ARequestLoadsLibcurlAndSaysWhenItCannot) {
  FakeAPIServer server;
  server.on("GET", "/account").reply(200, R"({"account":{"email":"you@example.com"}})");
  EnvChanges env{{"ODX_API_URL", server.baseURL()}, {"ODX_API_KEY", "key_0123456789abcdef"}};

  ProcessResult loaded = runTracingLibraries({"plan"}, env);
  EXPECT_THAT(loaded.err, HasSubstr("libcurl.so.4"));
  EXPECT_EQ(server.requests("GET", "/account").size(), 1u);

  // A file by libcurl's name that is no library stands first in the loader's path.
  const auto folder =
      std::filesystem::temp_directory_path() / ("ondrix-no-libcurl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "libcurl.so.4") << "not a library\n";
  env["LD_LIBRARY_PATH"] = folder.string();
  ProcessResult broken = runProcess(ondrix, {"plan"}, "", env);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, HasSubstr("Couldn't load libcurl: "));
  EXPECT_EQ(server.requests("GET", "/account").size(), 1u);
  EXPECT_TRUE(server.verify());
}

}  // namespace
}  // namespace odx::testlib
