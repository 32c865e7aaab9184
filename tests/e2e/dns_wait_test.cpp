// dns --wait against the sandbox, whose records are published on request: the wait ends once
// they are there, and Ctrl-C ends it at once with the line of progress erased.
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

// The wait ends at the check that finds the records, and until they are there it fails at its
// deadline saying what is missing. The pauses between checks are measured by the world's clock,
// and tested in-process with one that leaps (tests/commands/domains/dns_test.cpp), so here no
// wait spans one.
TEST_F(DNSWait, EndsOnceTheRecordsAreThere) {
  ProcessResult early = ondrix({"dns", "example.net", "--wait", "--timeout", "1s"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err,
            "Error: The DNS records of example.net aren't all in place after 1s: still missing MX "
            "example.net, TXT example.net, CNAME ondrix1._domainkey.example.net, CNAME "
            "ondrix2._domainkey.example.net.\n");

  ASSERT_EQ(api("POST", "/sandbox/domains/example.net/publish-dns", "{}")->status, 200);
  ProcessResult waited = ondrix({"dns", "example.net", "--wait", "--timeout", "1m"});
  EXPECT_EQ(waited.status, 0) << waited.err;
  // No line of progress: the first check found them.
  EXPECT_EQ(waited.err, "");
  EXPECT_THAT(waited.out,
              HasSubstr("\nfound    MX     example.net   10 mx1.sandbox.ondrix.test\n"));
  EXPECT_THAT(waited.out, EndsWith("Forwarding is active.\n"));
}

// A domain that only receives email is done once it forwards; one that waits for sending is not.
TEST_F(DNSWait, WaitsForTheRecordsForNames) {
  ASSERT_EQ(api("POST", "/sandbox/domains/example.net/publish-dns", R"({"records":["mx","spf"]})")
                ->status,
            200);

  ProcessResult forwarding =
      ondrix({"dns", "example.net", "--wait", "--for", "forwarding", "--timeout", "1m"});
  EXPECT_EQ(forwarding.status, 0) << forwarding.err;
  EXPECT_EQ(forwarding.err, "");
  EXPECT_THAT(forwarding.out, EndsWith("\nForwarding is active.\n"));

  const auto start = std::chrono::steady_clock::now();
  ProcessResult sending =
      ondrix({"dns", "example.net", "--wait", "--for", "sending", "--timeout", "2s"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(sending.status, 1);
  EXPECT_THAT(sending.out,
              EndsWith("\nThe sending records aren't all in place yet. Add the missing records "
                       "at your DNS provider, then run `ondrix dns example.net` again.\n"));
  EXPECT_THAT(sending.err,
              EndsWith("Error: The sending records of example.net aren't all in place after 2s: "
                       "still missing CNAME ondrix1._domainkey.example.net, CNAME "
                       "ondrix2._domainkey.example.net.\n"));
}

// The wait, with standard error on a terminal, ended by SIGINT as Ctrl-C would: the process ends
// by the signal at once, and the last thing on the terminal erases the line of progress.
TEST_F(DNSWait, CtrlCEndsTheWaitAndErasesTheLine) {
  auto waiting = ondrixOnTerminal({"dns", "example.net", "--wait"}, false);
  // At 80 columns the records are named briefly. Once the line shows, the wait is under way.
  const std::string line = "\r\x1b[KWaited 0s, still missing mx, spf, dkim_1, dkim_2";
  ASSERT_TRUE(waiting->readUntil(line)) << waiting->shown();

  const auto interrupted = std::chrono::steady_clock::now();
  waiting->signal(SIGINT);
  const int status = waiting->end();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(2));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_THAT(waiting->shown(), EndsWith("\r\x1b[K")) << "the line is erased last";
}

// With a service that answers after 6 seconds, a wait of a second ends after a second: the
// first check is given up at the deadline.
TEST_F(CommandLineAgainstSandbox, TheDeadlineOfDNSWaitHoldsAgainstASlowService) {
  startSandbox({"--latency", "6000"});
  const auto start = std::chrono::steady_clock::now();
  ProcessResult waited =
      runProcess(ondrixProgram, {"dns", "example.net", "--wait", "--timeout", "1s"}, "",
                 {{"ODX_API_URL", url_},
                  {"ODX_API_KEY", sandboxKey},
                  {"XDG_CONFIG_HOME", config_.string()},
                  {"HOME", config_.string()}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.out, "");
  EXPECT_EQ(waited.err,
            "Error: The DNS of example.net couldn't be checked within 1s. The last check failed: "
            "it got no answer before the time ran out.\n");
}

}  // namespace
}  // namespace odx::testlib
