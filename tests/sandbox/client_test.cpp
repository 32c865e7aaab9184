// The client side of the sandbox's own commands: which sandbox and key they use, and how a
// request to it fails.
#include "sandbox/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <tuple>

#include "keyfile/keyfile.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Checks a client command's way to the sandbox in three parts: reading the URL, settling the
// target from flags and environment, and posting a request. The first two need no server;
// targetFound runs a small cli::Command, so the flags pass through the same parsing as on a
// command line, and hands back what targetOf found. The last part starts a RunningSandbox and
// builds its SandboxTarget by hand. Error texts are compared whole, so new wording in the client
// has to be matched here.
TEST(SandboxClient, OnlyAPlainHTTPSandboxOnThisComputer) {
  struct Good {
    std::string url;
    std::string host;
    int port;
    std::string path;
  };
  const Good good[] = {
      {"http://127.0.0.1:8725/v1", "127.0.0.1", 8725, "/v1"},
      {"http://localhost:9/v1/", "127.0.0.1", 9, "/v1"},
      {"http://[::1]:8725/v1", "::1", 8725, "/v1"},
      {"http://127.1.2.3", "127.1.2.3", 80, ""},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.url);
    auto parsed = parseSandboxURL(g.url);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->host, g.host);
    EXPECT_EQ(parsed->port, g.port);
    EXPECT_EQ(parsed->path, g.path);
  }
  const std::string shape =
      "The sandbox's URL is http://HOST:PORT/v1 on this computer, such as "
      "http://127.0.0.1:8725/v1, not ";
  const std::string elsewhere =
      "ondrix-sandbox talks only to a sandbox on this computer (127.0.0.0/8, [::1] or "
      "localhost), not to ";
  const std::string clear = ": the sandbox has no TLS, and the key would travel in the clear.";
  struct Bad {
    std::string url;
    std::string error;
  };
  const Bad bad[] = {
      {"https://127.0.0.1:8725/v1", shape + "\"https://127.0.0.1:8725/v1\"."},
      {"http://127.0.0.1:0/v1", shape + "\"http://127.0.0.1:0/v1\"."},
      {"http://127.0.0.1:/v1", shape + "\"http://127.0.0.1:/v1\"."},
      {"http://[::1/v1", shape + "\"http://[::1/v1\"."},
      {"http://api.example.com/v1", elsewhere + "\"api.example.com\"" + clear},
      {"http://10.0.0.1:8725/v1", elsewhere + "\"10.0.0.1\"" + clear},
      {"http://user@127.0.0.1/v1", elsewhere + "\"user@127.0.0.1\"" + clear},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.url);
    auto parsed = parseSandboxURL(b.url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), b.error);
  }
}

// The sandbox that a command with --url and --key, run with the arguments in the environment,
// finds; or the error.
Result<SandboxTarget> targetFound(const std::vector<std::string>& args,
                                  const Environment& environment) {
  TargetFlags flags;
  // Starts as an error, so a run that succeeds without reaching cmd.run can't pass for a found
  // target.
  Result<SandboxTarget> found = fail("the command did not run");
  cli::Command cmd;
  cmd.use = "client";
  addTargetFlags(cmd.flags(), flags);
  // The command reports success whatever targetOf says; its error leaves through found. An error
  // from cli::execute thus comes from running the command, not from choosing the target.
  cmd.run = [&](cli::Command& self, const cli::Args&) -> Result<> {
    found = targetOf(self, flags, environment, "See its help.");
    return {};
  };
  std::ostringstream out;
  if (auto ran = cli::execute(cmd, args, out); !ran) return std::unexpected(ran.error());
  return found;
}

// Without --url, ODX_API_URL; without --key, the key that ondrix itself uses: ODX_API_KEY, else
// the one it saved.
TEST(SandboxClient, TheSandboxAndTheKeyThatOndrixUses) {
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("ondrix-client-" + std::to_string(::getpid()));
  // A key left in this directory would be found by the first check below, which needs none to be
  // saved.
  std::filesystem::remove_all(config);
  // XDG_CONFIG_HOME points at the test's own directory, which keeps the saved key of whoever runs
  // the test out of it.
  const Environment saved = {{"ODX_API_URL", "http://127.0.0.1:8725/v1"},
                             {"XDG_CONFIG_HOME", config.string()}};

  const std::string noKey =
      "Give the sandbox's API key with --key or ODX_API_KEY, or save it with ondrix key save. "
      "See its help.";
  EXPECT_EQ(targetFound({}, saved).error().text(), noKey);
  EXPECT_EQ(targetFound({}, {{"ODX_API_KEY", "k"}}).error().text(),
            "Name the sandbox with --url or ODX_API_URL, such as http://127.0.0.1:8725/v1. See its "
            "help.");
  EXPECT_EQ(targetFound({"--key", "two\r\nlines"}, saved).error().text(),
            "The API key from --key holds a control character, such as a line break. Copy the key "
            "again without it.");

  // Saving has to come after the checks above, since noKey is the answer only while no key is
  // saved.
  ASSERT_TRUE(keyfile::Store(config.string(), "sbx_saved"));
  Environment overridden = saved;
  overridden.set("ODX_API_KEY", "sbx_env");
  // Each row adds a stronger source: the saved key alone, then ODX_API_KEY over it, then --key
  // over both. In the last row --url also wins over ODX_API_URL, so the port is 9 and not 8725.
  for (const auto& [args, environment, port, key] : {
           std::tuple{std::vector<std::string>{}, saved, 8725, "sbx_saved"},
           std::tuple{std::vector<std::string>{}, overridden, 8725, "sbx_env"},
           std::tuple{std::vector<std::string>{"--key", "sbx_flag", "--url", "http://[::1]:9/v1"},
                      overridden, 9, "sbx_flag"},
       }) {
    SCOPED_TRACE(key);
    auto target = targetFound(args, environment);
    ASSERT_TRUE(target) << target.error().text();
    EXPECT_EQ(target->url.port, port);
    EXPECT_EQ(target->key, key);
  }
  std::filesystem::remove_all(config);
}

TEST(SandboxClient, ARequestFailsInWords) {
  RunningSandbox sandbox;
  const SandboxTarget target = {{"127.0.0.1", sandbox.port(), "/v1"}, kTestKey};
  // The last argument is the status that counts as success. The path leaves out /v1, which the
  // target's URL already holds.
  auto answer =
      postToSandbox(target, "/sandbox/domains/example.net/publish-dns", {{"records", {"mx"}}}, 200);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["published"], nlohmann::json::array({"mx"}));

  // Field errors follow the detail on lines of their own. mx at index 0 is fine, so only
  // records[1] is named.
  EXPECT_EQ(postToSandbox(target, "/sandbox/domains/example.net/publish-dns",
                          {{"records", {"mx", "spam"}}}, 200)
                .error(),
            "Some values in the request aren't valid.\n  records[1]: Use mx, spf, dkim_1, dkim_2 "
            "or dmarc.");
  // The sandbox accepts this request, but with 200 where 201 was asked for, and any other status
  // than the one asked for is an error here.
  EXPECT_EQ(postToSandbox(target, "/sandbox/domains/example.net/publish-dns",
                          nlohmann::json::object(), 201)
                .error(),
            "The sandbox answered 200.");

  SandboxTarget wrongKey = target;
  wrongKey.key = "wrong";
  EXPECT_EQ(postToSandbox(wrongKey, "/sandbox/domains/example.net/publish-dns",
                          nlohmann::json::object(), 200)
                .error(),
            "The API key is missing or wrong.");

  // Nothing listens on port 1 of the loopback.
  SandboxTarget nobodyThere = target;
  nobodyThere.url.port = 1;
  EXPECT_EQ(postToSandbox(nobodyThere, "/sandbox/domains/example.net/publish-dns",
                          nlohmann::json::object(), 200)
                .error(),
            "Couldn't reach the sandbox at 127.0.0.1:1: nothing answers there. Start one with "
            "ondrix-sandbox, or name the one that runs with --url.");
}

}  // namespace
}  // namespace odx::sandbox::testing
