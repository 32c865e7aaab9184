// ondrix-sandbox deliver: its flags and the answers it reports (the sandbox it talks to, and how,
// in client_test.cpp).
#include "sandbox/deliver_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sandbox/command_line.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// The request "ondrix-sandbox deliver ARGS..." makes, or the error, with ODX_API_URL and
// ODX_API_KEY set to envURL and envKey.
Result<DeliverRequest> deliverRequest(std::vector<std::string> args, const std::string& envURL,
                                      const std::string& envKey) {
  // The subcommand's name goes first, since parseCommandLine takes the arguments without the
  // program's own name. args is a copy, so the list of the caller stays as it was and can still be
  // printed in a trace.
  args.insert(args.begin(), "deliver");
  std::ostringstream out;
  // The two variables go in as a map, so no test has to change the environment of the process. An
  // empty envURL stands for a variable that is set but holds nothing.
  auto invocation = parseCommandLine(args, {{"ODX_API_URL", envURL}, {"ODX_API_KEY", envKey}}, out);
  if (!invocation) return std::unexpected(invocation.error());
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(invocation->serve);
  // A command line can parse well and still ask for no delivery, as one with -h does. Turning that
  // into an error keeps the next line from reading an empty optional.
  if (!invocation->deliver) return fail("nothing to deliver");
  return *invocation->deliver;
}

TEST(DeliverCommand, FlagsAndTheEnvironment) {
  const std::string url = "http://127.0.0.1:8725/v1";
  // Both ways to give a value are mixed here, "--from VALUE" and "--to=VALUE", and the empty
  // subject counts as given. The spaces around a header's value are cut, so "X-Tag:  one " becomes
  // "one". Names keep their case, so X-Tag and x-tag stay two entries of the map.
  auto parsed = deliverRequest({"--from", "ana@mail.example", "--to=hello@example.com", "--subject",
                                "", "--header", "List-Id: <a.example>", "--header=X-Tag:  one ",
                                "--header", "x-tag: two", "--text", "Hi", "--key", "flag-key"},
                               url, "env-key");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->sandbox.url.port, 8725);
  // The flag wins over ODX_API_KEY, while the URL, given by no flag, comes from the environment.
  EXPECT_EQ(parsed->sandbox.key, "flag-key");
  EXPECT_EQ(parsed->from, "ana@mail.example");
  EXPECT_EQ(parsed->to, "hello@example.com");
  EXPECT_EQ(parsed->subject, "");
  EXPECT_EQ(parsed->text, "Hi");
  EXPECT_EQ(parsed->headers, (std::map<std::string, std::string>{
                                 {"List-Id", "<a.example>"}, {"X-Tag", "one"}, {"x-tag", "two"}}));

  auto fromEnvironment = deliverRequest(
      {"--from", "a@b.example", "--to", "c@example.com", "--subject", "s"}, url, "env-key");
  ASSERT_TRUE(fromEnvironment) << fromEnvironment.error().text();
  EXPECT_EQ(fromEnvironment->sandbox.url.port, 8725);
  EXPECT_EQ(fromEnvironment->sandbox.key, "env-key");
  // Without --text the optional stays unset, which differs from an empty text.
  EXPECT_FALSE(fromEnvironment->text);
  EXPECT_TRUE(fromEnvironment->headers.empty());

  // Help needs none of the flags that a delivery needs, and checks no value.
  std::ostringstream help;
  // "x" is no address and the environment is empty, so this line would fail as a delivery.
  auto helped = parseCommandLine({"deliver", "--to", "x", "-h"}, {}, help);
  ASSERT_TRUE(helped) << helped.error().text();
  EXPECT_FALSE(helped->deliver);
  EXPECT_TRUE(help.str().starts_with("Sends a test email into a running sandbox")) << help.str();
  EXPECT_NE(help.str().find("Usage:\n  ondrix-sandbox deliver --from ADDRESS --to ADDRESS "
                            "--subject TEXT [flags]\n"),
            std::string::npos)
      << help.str();

  // Errors about something not given end with this hint; those about a wrong argument stand
  // without it.
  const std::string see = " Run ondrix-sandbox deliver --help for the flags.";
  const std::vector<std::string> email = {"--from",        "a@b.example", "--to",
                                          "c@example.com", "--subject",   "s"};
  struct Case {
    std::vector<std::string> args;
    std::string envURL;
    std::string error;
  };
  // The order of the checks shows in these cases. "extra", "--cc" and the bad --header come
  // without --from, --to and --subject, yet the error names the argument and not the missing
  // flags. An empty --url counts as given: it hides the good URL of the environment instead of
  // falling back to it.
  const Case cases[] = {
      {{"--from", "a@b.example", "--subject", "s"}, url, "Give --from, --to and --subject." + see},
      {email, "",
       "Name the sandbox with --url or ODX_API_URL, such as http://127.0.0.1:8725/v1." + see},
      {{"--url", "", "--from", "a@b.example", "--to", "c@example.com", "--subject", "s"},
       url,
       "Name the sandbox with --url or ODX_API_URL, such as http://127.0.0.1:8725/v1." + see},
      {{"extra"}, url, "unknown command \"extra\" for \"ondrix-sandbox deliver\""},
      {{"--cc", "x"}, url, "unknown flag: --cc"},
      {{"--from"}, url, "flag needs an argument: --from"},
      {{"--header", "List-Id <x>"},
       url,
       "--header takes \"Name: value\", such as \"List-Id: <news.example.com>\", not \"List-Id "
       "<x>\"."},
      {{"--from", "a@b.example", "--to", "c@ex/ample.com", "--subject", "s"},
       url,
       "--to takes an address on one of the sandbox's domains, such as hello@example.com, not "
       "\"c@ex/ample.com\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto failed = deliverRequest(c.args, c.envURL, "env-key");
    // This has to stop the test, as error() may not be called on a result that holds a value.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

// Builds the request directly, without the command line, for a sandbox that listens on a port
// known only at run time. The text stays unset. The List-Id header marks the email as a mailing
// list's, which doesn't stop the delivery to sales below.
DeliverRequest requestTo(const RunningSandbox& sandbox, std::string to) {
  DeliverRequest request;
  request.sandbox = {{"127.0.0.1", sandbox.port(), "/v1"}, kTestKey};
  request.from = "ana@mail.example";
  request.to = std::move(to);
  request.subject = "Hello";
  request.headers = {{"List-Id", "<friends.example>"}};
  return request;
}

TEST(DeliverCommand, PrintsTheLogIdsOrTheSandboxsError) {
  RunningSandbox sandbox;
  auto ids = deliver(requestTo(sandbox, "sales@example.com"));
  ASSERT_TRUE(ids) << ids.error();
  Answer logs = sandbox.get("/v1/domains/example.com/logs");
  // The demo's sales alias has two destinations, so one delivery leaves two entries. The indexes 0
  // and 1 below rely on this count.
  ASSERT_EQ(logs.body["data"].size(), 2u);
  // The answer lists the entries in the order written; the log shows the newest first.
  EXPECT_EQ(*ids,
            (std::vector<std::string>{logs.body["data"][1]["id"], logs.body["data"][0]["id"]}));
  EXPECT_EQ(logs.body["data"][0]["subject"], "Hello");

  auto refused = deliver(requestTo(sandbox, "hello@example.net"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("example.net doesn't receive email yet"))
      << refused.error();

  DeliverRequest badHeader = requestTo(sandbox, "hello@example.com");
  badHeader.headers = {{"Subject", "x"}};
  // The subject has a field of its own, so it is refused as a header too. The error holds the
  // general message first, then a line for the field, indented by two spaces.
  EXPECT_EQ(deliver(badHeader).error(),
            "Some values in the request aren't valid.\n  headers.Subject: Give it as \"subject\", "
            "not as a header.");
}

}  // namespace
}  // namespace odx::sandbox::testing
