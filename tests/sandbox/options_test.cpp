// The server's flags, as the program's command line reads them.
#include <gtest/gtest.h>

#include <sstream>

#include "sandbox/command_line.h"

namespace odx::sandbox {
namespace {

// The options the arguments give the server, or the error.
Result<Options> serverOptions(const std::vector<std::string>& args) {
  // Collects what the command line prints, which must be nothing when the arguments are good or
  // end in an error returned below.
  std::ostringstream out;
  auto invocation = parseCommandLine(args, {}, out);
  // A parsing error is handed on as it is, so the tests can compare its text.
  if (!invocation) return std::unexpected(invocation.error());
  // EXPECT and not ASSERT, because this function returns a value and ASSERT only works in
  // functions that return void.
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(invocation->deliver);
  // When nothing is to be served there are no options to return, so this becomes an error instead
  // of a read from an empty value.
  if (!invocation->serve) return fail("nothing to serve");
  return *invocation->serve;
}

TEST(SandboxOptions, Defaults) {
  auto options = serverOptions({});
  ASSERT_TRUE(options) << options.error().text();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 8725);
  EXPECT_EQ(options->key, "");
  EXPECT_EQ(options->seed, Seed::Demo);
  EXPECT_EQ(options->latency.count(), 0);
  // Zero can only come from leaving the flag out, since --rate-limit itself takes 1 and more.
  EXPECT_EQ(options->rateLimit, 0);
}

TEST(SandboxOptions, GoodFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
  };
  std::vector<Case> cases = {
      {{"--listen", "127.0.0.1:0"}, "127.0.0.1", 0},
      {{"--listen=localhost:9000"}, "127.0.0.1", 9000},
      {{"--listen", "127.10.20.30:65535"}, "127.10.20.30", 65535},
      {{"--listen", "[::1]:8080"}, "::1", 8080},
      {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.2:2"}, "127.0.0.2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = serverOptions(c.args);
    ASSERT_TRUE(options) << options.error().text();
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->port, c.port);
  }
  // The key holds each of the seven special characters that --key accepts, besides letters and
  // digits.
  auto all = serverOptions(
      {"--key=abc-DEF_1.2~+/=", "--seed", "empty", "--latency", "250", "--rate-limit=3"});
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->key, "abc-DEF_1.2~+/=");
  EXPECT_EQ(all->seed, Seed::Empty);
  EXPECT_EQ(all->latency.count(), 250);
  EXPECT_EQ(all->rateLimit, 3);
  // Numbers are decimal digits alone: a leading zero is no octal prefix.
  auto zero = serverOptions({"--latency", "010"});
  ASSERT_TRUE(zero) << zero.error().text();
  // Read as octal, 010 would be 8.
  EXPECT_EQ(zero->latency.count(), 10);
}

TEST(SandboxOptions, HelpIsShownAndNothingServed) {
  // Only the first list names its type; the others take it from there, because a bare braced list
  // has none to deduce. The last case shows that -h wins after another valid flag too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--seed", "empty", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::ostringstream out;
    // Called directly, as serverOptions would fail here: it expects no output and something to
    // serve.
    auto invocation = parseCommandLine(args, {}, out);
    ASSERT_TRUE(invocation) << invocation.error().text();
    EXPECT_FALSE(invocation->serve);
    EXPECT_FALSE(invocation->deliver);
    // Checks the opening line and one flag's line, not the whole text, so the help can gain flags
    // without breaking this test.
    EXPECT_TRUE(out.str().starts_with(
        "A local, in-memory stand-in for the ondrix API. It keeps its data until it stops.\n"))
        << out.str();
    EXPECT_NE(out.str().find("      --listen HOST:PORT   listen on HOST:PORT, a loopback address"),
              std::string::npos)
        << out.str();
  }
}

TEST(SandboxOptions, BadFlagsSayWhatToWrite) {
  // The shared end of the messages that refuse an address other than loopback.
  std::string loopback = " the sandbox has no TLS and prints its API key.";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each error is compared as a whole. An empty host, as in ":8725", has the right form and is
  // refused as an address, while "::1:8725" without brackets gets a hint of its own. The numbers
  // are decimal digits alone, so "+5", "1.5" and "0x10" fail though other parsers take them. After
  // "--" a word is still read as a command. The number 600001 is one past the longest latency
  // allowed.
  std::vector<Case> cases = {
      {{"--port", "1"}, "unknown flag: --port"},
      {{"-p"}, "unknown shorthand flag: 'p' in -p"},
      {{"serve"}, "unknown command \"serve\" for \"ondrix-sandbox\""},
      {{"--", "serve"}, "unknown command \"serve\" for \"ondrix-sandbox\""},
      {{"publish-nds", "example.net"},
       "unknown command \"publish-nds\" for \"ondrix-sandbox\"\n\nDid you mean "
       "this?\n\tpublish-dns\n"},
      {{"--listen"}, "flag needs an argument: --listen"},
      {{"--listen", "8725"}, "--listen takes HOST:PORT, such as 127.0.0.1:8725, not \"8725\"."},
      {{"--listen", "[::1]8725"},
       "--listen takes HOST:PORT, such as 127.0.0.1:8725, not \"[::1]8725\"."},
      {{"--listen", "::1:8725"},
       "Write an IPv6 address in brackets, such as [::1]:8725, not \"::1:8725\"."},
      {{"--listen", "127.0.0.1:65536"},
       "The port in --listen is a number from 0 to 65535, not \"65536\"."},
      {{"--listen", "127.0.0.1:"}, "The port in --listen is a number from 0 to 65535, not \"\"."},
      {{"--listen", "127.0.0.1:-1"},
       "The port in --listen is a number from 0 to 65535, not \"-1\"."},
      {{"--listen", "0.0.0.0:8725"},
       "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not "
       "\"0.0.0.0\":" +
           loopback},
      {{"--listen", ":8725"},
       "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not \"\":" +
           loopback},
      {{"--listen", "192.168.1.10:8725"},
       "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not "
       "\"192.168.1.10\":" +
           loopback},
      {{"--listen", "[::]:8725"},
       "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not \"::\":" +
           loopback},
      {{"--listen", "example.com:80"},
       "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not "
       "\"example.com\":" +
           loopback},
      {{"--seed", "full"}, "--seed is demo or empty, not \"full\"."},
      {{"--latency", "-5"},
       "--latency is a whole number of milliseconds from 0 to 600000, not \"-5\"."},
      {{"--latency", "1.5"},
       "--latency is a whole number of milliseconds from 0 to 600000, not \"1.5\"."},
      {{"--latency", "600001"},
       "--latency is a whole number of milliseconds from 0 to 600000, not \"600001\"."},
      {{"--latency", "+5"},
       "--latency is a whole number of milliseconds from 0 to 600000, not \"+5\"."},
      {{"--latency="}, "--latency is a whole number of milliseconds from 0 to 600000, not \"\"."},
      {{"--rate-limit", "0"},
       "--rate-limit is a whole number of requests a second from 1 to 1000000, not \"0\"."},
      {{"--rate-limit", "0x10"},
       "--rate-limit is a whole number of requests a second from 1 to 1000000, not \"0x10\"."},
      {{"--key", ""},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
      {{"--key", "two words"},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
      {{"--key", "k;rm -rf"},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = serverOptions(c.args);
    // Has to stop here, since error() may only be read from a result that holds no value.
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().text(), c.error);
  }
}

}  // namespace
}  // namespace odx::sandbox
