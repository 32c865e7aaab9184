// A slow service on a terminal: against a sandbox that answers after 1.5 seconds, the line on
// standard error says what is waited for, and is gone before the output and after Ctrl-C.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SlowServiceOnATerminal : public CommandLineAgainstSandbox {
 protected:
  void SetUp() override {
    CommandLineAgainstSandbox::SetUp();
    startSandbox({"--latency", "1500"});
  }
  const std::vector<std::string> key_ = {std::string("ODX_API_KEY=") + sandboxKey};
};

TEST_F(SlowServiceOnATerminal, TheLineSaysWhatIsWaitedForAndIsErasedBeforeTheOutput) {
  auto plan = ondrixOnTerminal({"plan"}, true, key_);
  EXPECT_TRUE(plan->readUntil("Waiting 1s for the service to answer GET /account"))
      << plan->shown();
  const int status = plan->end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << plan->shown();
  const std::string& shown = plan->shown();
  EXPECT_THAT(shown, StartsWith("\r\x1b[KWaiting 1s for the service to answer GET /account"));
  // The line is erased, and the output follows on a clean line.
  const size_t erased = shown.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_THAT(shown.substr(erased), StartsWith("\r\x1b[KPlan "));
  EXPECT_THAT(shown, HasSubstr("Account         you@example.com"));
}

// A check that dns --wait gives up at its deadline runs on in the engine: its line goes all the
// same, before the error, which stands on a clean line and last.
TEST_F(CommandLineAgainstSandbox, ALineForARequestGivenUpIsErasedBeforeTheError) {
  startSandbox({"--latency", "6000"});
  auto dns = ondrixOnTerminal({"dns", "example.net", "--wait", "--timeout", "3s"}, true,
                              {std::string("ODX_API_KEY=") + sandboxKey});
  EXPECT_TRUE(
      dns->readUntil("Waiting 1s for the service to answer POST "
                     "/domains/example.net/dns-check"))
      << dns->shown();
  const int status = dns->end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << dns->shown();
  const std::string& shown = dns->shown();
  const size_t error = shown.find("Error: ");
  ASSERT_NE(error, std::string::npos) << shown;
  EXPECT_THAT(shown.substr(0, error), EndsWith("\r\x1b[K"));
  EXPECT_EQ(shown.find('\n', error), shown.size() - 1) << shown;
}

TEST_F(SlowServiceOnATerminal, CtrlCErasesTheLine) {
  auto overview = ondrixOnTerminal({"overview"}, false, key_);
  ASSERT_TRUE(overview->readUntil("Waiting 1s for the service to answer GET /domains?limit=250"))
      << overview->shown();
  overview->signal(SIGINT);
  const int status = overview->end();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_THAT(overview->shown(), EndsWith("\r\x1b[K")) << "the line is erased last";
}

}  // namespace
}  // namespace odx::testlib
