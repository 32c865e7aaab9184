// The built command line against the built sandbox, each test with a sandbox and a
// configuration folder of its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testlib/process.h"

extern "C" char** environ;

namespace odx::testlib {

inline const std::string ondrixProgram = ODX_BINARY_DIR "/ondrix";
inline const std::string sandboxProgram = ODX_BINARY_DIR "/ondrix-sandbox";
inline constexpr const char* sandboxKey = "sbx_e2e_0123456789abcdef";

// A program run with its standard error, and its standard output too when asked, on a terminal
// of its own, and its standard input empty; its environment is the test's with the variables
// given ("NAME=value") added. What the terminal shows is read as the test asks.
class OnTerminal {
 public:
  OnTerminal(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& variables, bool outputToo) {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputToo) {
      posix_spawn_file_actions_adddup2(&actions, terminal_, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, terminal_, 2);
    posix_spawn_file_actions_addclose(&actions, controller_);
    // Ctrl-C reaches the program as it would from a shell at a terminal, even when the test
    // runs where SIGINT is ignored or blocked (started in the background, say).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt, none;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
      ADD_FAILURE() << "could not start " << program;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(terminal_);
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (controller_ >= 0) ::close(controller_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  // Reads what the terminal shows until it holds want, for at most ten seconds.
  bool readUntil(std::string_view want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shown_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           readSome(100) != Read::closed) {
    }
    return shown_.find(want) != std::string::npos;
  }

  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the program to end, for at most ten seconds, and reads all it wrote; its wait
  // status, or -1 when it had to be killed.
  int end() {
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (readSome(50) == Read::closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status = -1;
        break;
      }
    }
    pid_ = -1;
    while (readSome(200) == Read::some) {
    }
    return status;
  }

  // What the terminal has shown so far, the line ends as the terminal made them.
  const std::string& shown() const { return shown_; }

 private:
  enum class Read { some, none, closed };
  // Reads what has come within the wait.
  Read readSome(int waitMs) {
    pollfd p{controller_, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready == 0) return Read::none;
    if (ready < 0) return Read::closed;
    char buffer[512];
    const ssize_t n = ::read(controller_, buffer, sizeof buffer);
    if (n <= 0) return Read::closed;
    shown_.append(buffer, static_cast<size_t>(n));
    return Read::some;
  }

  int controller_ = -1;
  int terminal_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
};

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

  // The variables ondrix runs with: the sandbox's URL, the key, and folders of the test's own.
  EnvChanges ondrixEnvironment() const {
    return {{"ODX_API_URL", url_},
            {"ODX_API_KEY", apiKey_},
            {"XDG_CONFIG_HOME", config_.string()},
            {"XDG_CACHE_HOME", (config_ / "cache").string()},
            {"HOME", config_.string()},
            {"TZ", "UTC"}};
  }

  ProcessResult ondrix(const std::vector<std::string>& args, const std::string& input = "") {
    return runProcess(ondrixProgram, args, input, ondrixEnvironment());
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

  // ondrix on a terminal (see OnTerminal), with the key saved by saveKey or in the variables
  // given.
  std::unique_ptr<OnTerminal> ondrixOnTerminal(const std::vector<std::string>& args, bool outputToo,
                                               std::vector<std::string> variables = {}) {
    variables.insert(variables.end(),
                     {"ODX_API_URL=" + url_, "XDG_CONFIG_HOME=" + config_.string(), "TZ=UTC"});
    return std::make_unique<OnTerminal>(ondrixProgram, args, variables, outputToo);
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
