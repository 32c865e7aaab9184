// The built command line and its key file, where only a separate process shows the fault: a
// save that is killed while it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/fake_api_server.h"
#include "testlib/process.h"

namespace odx::testlib {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(KeyFile, ASaveKilledWhileWritingLeavesNoCopyOfTheKey) {
  FakeAPIServer server;
  // The killed save and the one after it each prove the key first.
  const std::string account = R"({"account":{"email":"you@example.com"}})";
  server.on("GET", "/account").reply(200, account).reply(200, account);
  const fs::path config =
      fs::temp_directory_path() / ("ondrix-killed-save-" + std::to_string(::getpid()));
  fs::remove_all(config);
  fs::create_directories(config);
  EnvChanges env{{"ODX_API_URL", server.baseURL()},
                 {"ODX_API_KEY", std::nullopt},
                 {"XDG_CONFIG_HOME", config.string()},
                 {"HOME", config.string()}};
  const std::string key = "key_" + std::string(4000, 'k');
  const std::string ondrix = ODX_BINARY_DIR "/ondrix";

  // A file size limit of one block lets the key be checked, then ends the process with
  // SIGXFSZ halfway through writing it: as certain a kill mid-write as a test can make.
  ProcessResult killed =
      runProcess("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" key save", ondrix}, key + "\n", env);
  EXPECT_EQ(killed.status, 128 + SIGXFSZ) << killed.err;
  ASSERT_EQ(server.requests("GET", "/account").size(), 1u);
  EXPECT_THAT(namesIn(config / "ondrix"), testing::IsEmpty());

  ProcessResult saved = runProcess(ondrix, {"key", "save"}, key + "\n", env);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_THAT(namesIn(config / "ondrix"), testing::ElementsAre("api-key"));
  fs::remove_all(config);
  EXPECT_TRUE(server.verify());
}

}  // namespace
}  // namespace odx::testlib
