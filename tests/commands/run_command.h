// Runs the command line in-process with its standard streams captured, in a clean environment:
// no ODX_ variables, and a configuration folder of its own that holds no key.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/tree.h"
#include "testlib/fake_api_server.h"
#include "textout/textout.h"

namespace odx::testing {

struct CommandResult {
  int status = 0;
  std::string out;
  std::string err;
};

// The aliases of the domain most tests use.
inline constexpr char kAliases[] = "/domains/example.com/aliases";

inline CommandResult runCommand(const std::vector<std::string>& args,
                                const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  commands::IO io{in, out, err, -1};
  textout::jsonOutput = false;
  int status = commands::Run(args, io);
  return {status, out.str(), err.str()};
}

// A fixture whose every test starts without a key and with its own empty configuration folder.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::filesystem::temp_directory_path() /
              ("ondrix-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("HOME", config_.c_str(), 1);
    unsetenv("ODX_API_KEY");
    unsetenv("ODX_API_URL");
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { std::filesystem::remove_all(config_); }

  const std::filesystem::path& configDir() const { return config_; }
  std::filesystem::path keyFile() const { return config_ / "ondrix" / "api-key"; }

 private:
  std::filesystem::path config_;
};

// A fixture with a fake API server that ODX_API_URL points at, and a key in ODX_API_KEY.
class APICommandTest : public CommandTest {
 protected:
  static constexpr const char* testKey = "odx_test_0123456789";
  void SetUp() override {
    CommandTest::SetUp();
    setenv("ODX_API_URL", server.baseURL().c_str(), 1);
    setenv("ODX_API_KEY", testKey, 1);
  }

  testlib::FakeAPIServer server;
};

// The whole of a listing in one page: the items, written as JSON texts, and no more to come.
inline std::string onePage(const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& item : items) data += (data.empty() ? "" : ",") + item;
  return R"({"data":[)" + data + R"(],"has_more":false})";
}

}  // namespace odx::testing
