// The program's flags.
#include <gtest/gtest.h>

#include "sandbox/options.h"

namespace odx::sandbox {
namespace {

TEST(SandboxOptions, Defaults) {
  auto command = parseArgs({});
  ASSERT_TRUE(command);
  EXPECT_FALSE(command->help);
  EXPECT_EQ(command->options.host, "127.0.0.1");
  EXPECT_EQ(command->options.port, 8725);
  EXPECT_EQ(command->options.key, "");
  EXPECT_EQ(command->options.seed, Seed::Demo);
  EXPECT_EQ(command->options.latency.count(), 0);
  EXPECT_EQ(command->options.rateLimit, 0);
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
    auto command = parseArgs(c.args);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->options.host, c.host);
    EXPECT_EQ(command->options.port, c.port);
  }
  auto all = parseArgs(
      {"--key=abc-DEF_1.2~+/=", "--seed", "empty", "--latency", "250", "--rate-limit=3", "--help"});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->options.key, "abc-DEF_1.2~+/=");
  EXPECT_EQ(all->options.seed, Seed::Empty);
  EXPECT_EQ(all->options.latency.count(), 250);
  EXPECT_EQ(all->options.rateLimit, 3);
  EXPECT_TRUE(all->help);
}

TEST(SandboxOptions, BadFlagsSayWhatToWrite) {
  std::string loopback = " the sandbox has no TLS and prints its API key.";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  std::vector<Case> cases = {
      {{"--port", "1"}, "Unknown flag \"--port\". Run ondrix-sandbox --help for the flags."},
      {{"-p"},
       "ondrix-sandbox takes no arguments, only flags; \"-p\" is not a flag. Run ondrix-sandbox "
       "--help for the flags."},
      {{"serve"},
       "ondrix-sandbox takes no arguments, only flags; \"serve\" is not a flag. Run ondrix-sandbox "
       "--help for the flags."},
      {{"--listen"}, "--listen needs a value. Run ondrix-sandbox --help for the flags."},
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
      {{"--rate-limit", "0"},
       "--rate-limit is a whole number of requests a second from 1 to 1000000, not \"0\"."},
      {{"--key", ""},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
      {{"--key", "two words"},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
      {{"--key", "k;rm -rf"},
       "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto command = parseArgs(c.args);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), c.error);
  }
}

}  // namespace
}  // namespace odx::sandbox
