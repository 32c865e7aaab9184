// ondrix-sandbox publish-dns: its arguments and what it reports of a running sandbox (the
// sandbox it talks to, and how, in client_test.cpp).
#include "sandbox/publish_dns_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sandbox/command_line.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Checks publish-dns in two halves. The first two tests pass argument lists through publishRequest
// to the command-line parser and look at the request or error that comes back, without calling
// publishDNS. The others build a request with requestFor, send it with publishDNS to a
// RunningSandbox of their own, and compare the sentence it returns; foundByCheck then asks the
// sandbox itself which records it finds. The URL here is only parsed, and its port is what the
// first test expects to read back.
const std::string kURL = "http://127.0.0.1:8725/v1";

// The request "ondrix-sandbox publish-dns ARGS..." makes in the environment, or the error.
Result<PublishDNSRequest> publishRequest(std::vector<std::string> args,
                                         const Environment& environment) {
  // The parser expects the command's name before its arguments; args is taken by value so that the
  // caller's list stays as it was.
  args.insert(args.begin(), "publish-dns");
  std::ostringstream out;
  auto invocation = parseCommandLine(args, environment, out);
  if (!invocation) return std::unexpected(invocation.error());
  EXPECT_EQ(out.str(), "");
  // Arguments can parse and still carry no publish-dns request; that becomes an error here rather
  // than a read of an empty optional.
  if (!invocation->publishDNS) return fail("nothing to publish");
  return *invocation->publishDNS;
}

// Built from kURL, so it has to stay below it: constants in one file are initialized in the order
// they are written.
const Environment kSandboxNamed = {{"ODX_API_URL", kURL}, {"ODX_API_KEY", "env-key"}};

TEST(PublishDNSCommand, RecordsAndDelay) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> records;
    // Empty when --delay isn't given, which must stay distinct from the 0 that "0s" gives.
    std::optional<int64_t> delaySeconds;
  };
  // Delays are compared in seconds: 1m30s is 60 + 30 = 90, and 24h is 86400, the longest accepted.
  // The flags are tried before and after the domain, and with both a space and an equals sign.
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
  // The beginnings of the two flag errors; each case adds the text refused, in quotes. An unknown
  // name is quoted alone, as "spam" from "mx,spam", but a list with a gap is quoted whole, as
  // "mx,,spf".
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
  // Around the limits of --delay, 24h1s is one second too long, 1.5s and 500ms aren't whole
  // seconds, and 20 has no unit. The last case leaves out ODX_API_URL and is the one whose error
  // points to --help.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto failed = publishRequest(c.args, c.environment);
    // Stops this test if the arguments were accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

// Leaves records empty and delay unset, which publishDNS takes as each of the five kinds, to be
// found at once, unless the test sets them.
PublishDNSRequest requestFor(const RunningSandbox& sandbox, std::string domain) {
  PublishDNSRequest request;
  request.sandbox = {{"127.0.0.1", sandbox.port(), "/v1"}, kTestKey};
  request.domain = std::move(domain);
  return request;
}

// Runs the sandbox's own DNS check and maps each kind of record to whether it was found, so a test
// sees the effect of publishing and not just the sentence reported.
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
  // The three kinds that weren't named must still be missing.
  EXPECT_EQ(
      foundByCheck(sandbox, "example.net"),
      (std::map<std::string, bool>{
          {"mx", true}, {"spf", true}, {"dkim_1", false}, {"dkim_2", false}, {"dmarc", false}}));

  // With no records named, the sentence lists all five kinds. The 600 seconds are reported as
  // 10m0s.
  PublishDNSRequest later = requestFor(sandbox, "example.net");
  later.delay = std::chrono::seconds(600);
  auto delayed = publishDNS(later);
  ASSERT_TRUE(delayed) << delayed.error();
  EXPECT_EQ(*delayed,
            "Published mx, spf, dkim_1, dkim_2 and dmarc for example.net; ondrix dns example.net "
            "finds them in 10m0s.");
  // dkim_1 can show the delay because the first request didn't publish it; mx and spf are found
  // already.
  EXPECT_EQ(foundByCheck(sandbox, "example.net")["dkim_1"], false) << "not before its time";

  // A single record changes the wording from "them" to "it". Should publishing fail, value_or
  // gives an empty text and the comparison fails.
  PublishDNSRequest one = requestFor(sandbox, "example.net");
  one.records = {"dmarc"};
  EXPECT_EQ(publishDNS(one).value_or(""),
            "Published dmarc for example.net; ondrix dns example.net finds it now.");
}

// The domain is well formed but unknown to the sandbox, so the refusal comes back as the error of
// publishDNS, in a full sentence.
TEST(PublishDNSCommand, ReportsTheSandboxsError) {
  RunningSandbox sandbox;
  EXPECT_EQ(publishDNS(requestFor(sandbox, "nope.example")).error(),
            "We don't know the domain nope.example on your account.");
}

}  // namespace
}  // namespace odx::sandbox::testing
