// ondrix-sandbox publish-dns: its arguments, the key it finds, and what it reports of a running
// sandbox.
#include "sandbox/publish_dns_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "keyfile/keyfile.h"
#include "sandbox/command_line.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

const std::string kURL = "http://127.0.0.1:8725/v1";

// The request "ondrix-sandbox publish-dns ARGS..." makes in the environment, or the error.
Result<PublishDNSRequest> publishRequest(std::vector<std::string> args,
                                         const Environment& environment) {
  args.insert(args.begin(), "publish-dns");
  std::ostringstream out;
  auto invocation = parseCommandLine(args, environment, out);
  if (!invocation) return std::unexpected(invocation.error());
  EXPECT_EQ(out.str(), "");
  if (!invocation->publishDNS) return fail("nothing to publish");
  return *invocation->publishDNS;
}

const Environment kSandboxNamed = {{"ODX_API_URL", kURL}, {"ODX_API_KEY", "env-key"}};

TEST(PublishDNSCommand, RecordsAndDelay) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;
    std::optional<int64_t> delaySeconds;
  };
  const Case cases[] = {
      {{"example.net"}, {}, std::nullopt},
      // Lists and repeats, blanks around names, each kind once, in the order given.
      {{"example.net", "--records", "mx,spf", "--records=dkim_1 , mx"},
       {"mx", "spf", "dkim_1"},
       std::nullopt},
      {{"--delay", "20s", "example.net"}, {}, 20},
      {{"example.net", "--delay=1m30s", "--records", "dmarc"}, {"dmarc"}, 90},
      {{"example.net", "--delay", "0s"}, {}, 0},
      {{"example.net", "--delay", "24h"}, {}, 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto request = publishRequest(c.args, kSandboxNamed);
    ASSERT_TRUE(request) << request.error().text();
    EXPECT_EQ(request->domain, "example.net");
    EXPECT_EQ(request->records, c.records);
    std::optional<int64_t> delaySeconds;
    if (request->delay) delaySeconds = request->delay->count();
    EXPECT_EQ(delaySeconds, c.delaySeconds);
    EXPECT_EQ(request->sandbox.url.port, 8725);
    EXPECT_EQ(request->sandbox.key, "env-key");
  }
}

TEST(PublishDNSCommand, RefusedBeforeAnyRequest) {
  const std::string records =
      "--records takes mx, spf, dkim_1, dkim_2 or dmarc, separated by "
      "commas, not ";
  const std::string delay =
      "--delay takes a whole number of seconds up to 24h0m0s, such as 20s "
      "or 2m, not ";
  const std::string see = " Run ondrix-sandbox publish-dns --help for more.";
  struct Case {
    std::vector<std::string> args;
    Environment environment;
    std::string error;
  };
  const Case cases[] = {
      {{}, kSandboxNamed, "accepts 1 arg(s), received 0"},
      {{"a.example", "b.example"}, kSandboxNamed, "accepts 1 arg(s), received 2"},
      {{"ex/ample.net"},
       kSandboxNamed,
       "publish-dns takes one of the sandbox's domains, such as example.net, not "
       "\"ex/ample.net\"."},
      {{"example.net", "--records", "mx,spam"}, kSandboxNamed, records + "\"spam\"."},
      {{"example.net", "--records", "MX"}, kSandboxNamed, records + "\"MX\"."},
      {{"example.net", "--records", "mx,,spf"}, kSandboxNamed, records + "\"mx,,spf\"."},
      {{"example.net", "--records", ""}, kSandboxNamed, records + "\"\"."},
      {{"example.net", "--delay", "1.5s"}, kSandboxNamed, delay + "\"1.5s\"."},
      {{"example.net", "--delay", "500ms"}, kSandboxNamed, delay + "\"500ms\"."},
      {{"example.net", "--delay", "24h1s"}, kSandboxNamed, delay + "\"24h1s\"."},
      {{"example.net", "--delay", "20"}, kSandboxNamed, delay + "\"20\"."},
      {{"example.net", "--delay", "-1s"}, kSandboxNamed, delay + "\"-1s\"."},
      {{"example.net"},
       {{"ODX_API_KEY", "env-key"}},
       "Name the sandbox with --url or ODX_API_URL, such as http://127.0.0.1:8725/v1." + see},
      {{"example.net", "--url", "http://192.0.2.1/v1"},
       kSandboxNamed,
       "ondrix-sandbox talks only to a sandbox on this computer (127.0.0.0/8, [::1] or "
       "localhost), not to \"192.0.2.1\": the sandbox has no TLS, and the key would travel in "
       "the clear."},
      {{"example.net", "--key", "two\r\nlines"},
       kSandboxNamed,
       "The API key from --key holds a control character, such as a line break. Copy the key "
       "again without it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto failed = publishRequest(c.args, c.environment);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

// Without --key, the key that ondrix itself uses: ODX_API_KEY, else the one it saved.
TEST(PublishDNSCommand, TheKeyThatOndrixUses) {
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("ondrix-publish-dns-" + std::to_string(::getpid()));
  std::filesystem::remove_all(config);
  const Environment saved = {{"ODX_API_URL", kURL}, {"XDG_CONFIG_HOME", config.string()}};

  auto missing = publishRequest({"example.net"}, saved);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Give the sandbox's API key with --key or ODX_API_KEY, or save it with ondrix key "
            "save. Run ondrix-sandbox publish-dns --help for more.");

  ASSERT_TRUE(keyfile::Store(config.string(), "sbx_saved"));
  Environment overridden = saved;
  overridden.set("ODX_API_KEY", "sbx_env");
  for (const auto& [args, environment, key] :
       {std::tuple{std::vector<std::string>{"example.net"}, saved, "sbx_saved"},
        std::tuple{std::vector<std::string>{"example.net"}, overridden, "sbx_env"},
        std::tuple{std::vector<std::string>{"example.net", "--key", "sbx_flag"}, overridden,
                   "sbx_flag"}}) {
    auto request = publishRequest(args, environment);
    ASSERT_TRUE(request) << request.error().text();
    EXPECT_EQ(request->sandbox.key, key);
  }
  std::filesystem::remove_all(config);
}

PublishDNSRequest requestFor(const RunningSandbox& sandbox, std::string domain) {
  PublishDNSRequest request;
  request.sandbox = {{"127.0.0.1", sandbox.port(), "/v1"}, kTestKey};
  request.domain = std::move(domain);
  return request;
}

std::map<std::string, bool> foundByCheck(const RunningSandbox& sandbox, const std::string& domain) {
  Answer check = sandbox.call("POST", "/v1/domains/" + domain + "/dns-check");
  std::map<std::string, bool> ok;
  for (const auto& record : check.body["dns_check"]["records"]) ok[record["record"]] = record["ok"];
  return ok;
}

TEST(PublishDNSCommand, PublishesInTheSandboxAndSaysWhen) {
  RunningSandbox sandbox;
  PublishDNSRequest some = requestFor(sandbox, "example.net");
  some.records = {"mx", "spf"};
  auto published = publishDNS(some);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published,
            "Published mx and spf for example.net; ondrix dns example.net finds them now.");
  EXPECT_EQ(
      foundByCheck(sandbox, "example.net"),
      (std::map<std::string, bool>{
          {"mx", true}, {"spf", true}, {"dkim_1", false}, {"dkim_2", false}, {"dmarc", false}}));

  PublishDNSRequest later = requestFor(sandbox, "example.net");
  later.delay = std::chrono::seconds(600);
  auto delayed = publishDNS(later);
  ASSERT_TRUE(delayed) << delayed.error();
  EXPECT_EQ(*delayed,
            "Published mx, spf, dkim_1, dkim_2 and dmarc for example.net; ondrix dns example.net "
            "finds them in 10m0s.");
  EXPECT_EQ(foundByCheck(sandbox, "example.net")["dkim_1"], false) << "not before its time";

  PublishDNSRequest one = requestFor(sandbox, "example.net");
  one.records = {"dmarc"};
  EXPECT_EQ(publishDNS(one).value_or(""),
            "Published dmarc for example.net; ondrix dns example.net finds it now.");
}

TEST(PublishDNSCommand, ReportsTheSandboxsErrors) {
  RunningSandbox sandbox;
  EXPECT_EQ(publishDNS(requestFor(sandbox, "nope.example")).error(),
            "We don't know the domain nope.example on your account.");

  PublishDNSRequest wrongKey = requestFor(sandbox, "example.net");
  wrongKey.sandbox.key = "wrong";
  EXPECT_EQ(publishDNS(wrongKey).error(), "The API key is missing or wrong.");

  PublishDNSRequest nobodyThere = requestFor(sandbox, "example.net");
  nobodyThere.sandbox.url.port = 1;
  const std::string error = publishDNS(nobodyThere).error();
  EXPECT_TRUE(error.starts_with("Couldn't reach the sandbox at 127.0.0.1:1: ")) << error;
  EXPECT_TRUE(
      error.ends_with(". Start one with ondrix-sandbox, or name the one that runs with --url."))
      << error;
}

}  // namespace
}  // namespace odx::sandbox::testing
