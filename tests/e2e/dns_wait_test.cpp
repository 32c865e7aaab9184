// dns --wait against the sandbox, whose records can be published to show up after a delay: the
// wait ends once they are there, and Ctrl-C ends it at once with the line of progress erased.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class DNSWait : public CommandLineAgainstSandbox {
 protected:
  void SetUp() override {
    CommandLineAgainstSandbox::SetUp();
    startSandbox();
    saveKey();
  }
};

TEST_F(DNSWait, EndsOnceDelayedRecordsShowUp) {
  ASSERT_EQ(
      api("POST", "/sandbox/domains/example.net/publish-dns", R"({"delay_seconds":3})")->status,
      200);
  const auto start = std::chrono::steady_clock::now();

  ProcessResult waited = ondrix({"dns", "example.net", "--wait", "--timeout", "1m"});

  // Checked at once, then after the first pause of 5 seconds, when the records are there.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.err, "") << "no line of progress without a terminal";
  EXPECT_THAT(waited.out,
              HasSubstr("\nfound    MX     example.net   10 mx1.sandbox.ondrix.test\n"));
  EXPECT_THAT(waited.out, EndsWith("Forwarding is active.\n"));

  ProcessResult late = ondrix({"dns", "example.org", "--wait", "--timeout", "0s"});
  EXPECT_EQ(late.status, 1);
  EXPECT_THAT(late.err, HasSubstr("Error: The DNS records of example.org aren't all in place "
                                  "after 0s: still missing TXT example.org.\n"));
}

// The wait, with standard error on a terminal, ended by SIGINT as Ctrl-C would: the process ends
// by the signal at once, and the last thing on the terminal erases the line of progress.
TEST_F(DNSWait, CtrlCEndsTheWaitAndErasesTheLine) {
  auto waiting = ondrixOnTerminal({"dns", "example.net", "--wait"}, false);
  waiting->readUntil("Waited 1s, still missing MX example.net");
  ASSERT_THAT(waiting->shown(),
              HasSubstr("\r\x1b[KWaited 0s, still missing MX example.net, TXT example.net"));

  const auto interrupted = std::chrono::steady_clock::now();
  waiting->signal(SIGINT);
  const int status = waiting->end();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(2));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_THAT(waiting->shown(), EndsWith("\r\x1b[K")) << "the line is erased last";
}

}  // namespace
}  // namespace odx::testlib
