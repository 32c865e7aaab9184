// The built command line against the built sandbox, each test with a sandbox and a
// configuration folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testlib/process.h"

namespace odx::testlib {

inline const std::string ondrixProgram = ODX_BINARY_DIR "/ondrix";
inline const std::string sandboxProgram = ODX_BINARY_DIR "/ondrix-sandbox";
inline constexpr const char* sandboxKey = "sbx_e2e_0123456789abcdef";

class CommandLineAgainstSandbox : public ::testing::Test {
 protected:
  void startSandbox(std::vector<std::string> flags = {}) {
    flags.insert(flags.end(), {"--listen", "127.0.0.1:0", "--key", sandboxKey});
    sandbox_ = std::make_unique<BackgroundProcess>(sandboxProgram, flags);
    std::string banner = sandbox_->firstLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"((http://127\.0\.0\.1:(\d+)/v1))")))
        << "sandbox banner: " << banner;
    url_ = match[1];
    port_ = std::stoi(match[2]);
  }

  void SetUp() override {
    config_ = std::filesystem::temp_directory_path() /
              ("ondrix-e2e-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(config_);
    std::filesystem::create_directories(config_);
  }
  void TearDown() override { std::filesystem::remove_all(config_); }

  ProcessResult ondrix(const std::vector<std::string>& args, const std::string& input = "") {
    return runProcess(ondrixProgram, args, input,
                      {{"ODX_API_URL", url_},
                       {"ODX_API_KEY", apiKey_},
                       {"XDG_CONFIG_HOME", config_.string()},
                       {"XDG_CACHE_HOME", (config_ / "cache").string()},
                       {"HOME", config_.string()},
                       {"TZ", "UTC"}});
  }

  // Requests that no command makes: the sandbox's own, and bulk set-up.
  httplib::Result api(const std::string& method, const std::string& path,
                      const std::string& body = "", httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    headers.emplace("Authorization", std::string("Bearer ") + sandboxKey);
    if (method == "POST")
      return client.Post(("/v1" + path).c_str(), headers, body, "application/json");
    return client.Get(("/v1" + path).c_str(), headers);
  }

  void saveKey() {
    ProcessResult saved = ondrix({"key", "save"}, std::string(sandboxKey) + "\n");
    ASSERT_EQ(saved.status, 0) << saved.err;
  }

  std::filesystem::path config_;
  // ODX_API_KEY for the commands; without it they use the saved key.
  std::optional<std::string> apiKey_;
  std::string url_;
  int port_ = 0;
  std::unique_ptr<BackgroundProcess> sandbox_;
};

}  // namespace odx::testlib
