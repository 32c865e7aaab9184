// ondrix-sandbox publish-dns as the README and the tour use it: with the key that ondrix key save
// stored and ODX_API_URL, against the sandbox that runs, whose records ondrix then finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class PublishDNS : public CommandLineAgainstSandbox {
 protected:
  // The sandbox's command as a user runs it beside ondrix: ODX_API_URL set, the key saved.
  ProcessResult publishDNS(const std::vector<std::string>& args, const std::string& url) {
    std::vector<std::string> words = {"publish-dns"};
    words.insert(words.end(), args.begin(), args.end());
    return runProcess(sandboxProgram, words, "",
                      {{"ODX_API_URL", url},
                       {"ODX_API_KEY", std::nullopt},
                       {"XDG_CONFIG_HOME", config_.string()},
                       {"HOME", config_.string()}});
  }
};

TEST_F(PublishDNS, TheSavedKeyPublishesAndOndrixFindsTheRecords) {
  startSandbox();
  saveKey();
  ProcessResult published = publishDNS({"example.net", "--records", "mx,spf"}, url_);
  EXPECT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.err, "");
  EXPECT_EQ(published.out,
            "Published mx and spf for example.net; ondrix dns example.net finds them now.\n");

  ProcessResult checked = ondrix({"dns", "example.net"});
  EXPECT_THAT(checked.out,
              HasSubstr("\nfound    MX     example.net   10 mx1.sandbox.ondrix.test\n"));
  EXPECT_THAT(checked.out, EndsWith("Forwarding is active.\n"));
}

TEST_F(PublishDNS, ClearErrorsAndTheirStatuses) {
  startSandbox();
  saveKey();
  struct Case {
    std::vector<std::string> args;
    std::string url;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"nope.example"},
       url_,
       1,
       "Error: We don't know the domain nope.example on your account.\n"},
      {{"example.net", "--records", "mx,spam"},
       url_,
       2,
       "Error: --records takes mx, spf, dkim_1, dkim_2 or dmarc, separated by commas, not "
       "\"spam\".\n"},
      {{"example.net", "--delay", "soon"},
       url_,
       2,
       "Error: --delay takes a whole number of seconds up to 24h0m0s, such as 20s or 2m, not "
       "\"soon\".\n"},
      // Nothing listens on port 1 of the loopback.
      {{"example.net"},
       "http://127.0.0.1:1/v1",
       1,
       "Error: Couldn't reach the sandbox at 127.0.0.1:1: nothing answers there. Start one with "
       "ondrix-sandbox, or name the one that runs with --url.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult failed = publishDNS(c.args, c.url);
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, c.err);
  }
}

}  // namespace
}  // namespace odx::testlib
