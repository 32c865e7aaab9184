// The test kit's runner of the built programs: a run's status, output and time limit as the
// program gave them, and its peak memory its own, whatever the test program holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/sanitizers.h"

namespace odx::testlib {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, ThePeakIsTheProgramsOwn) {
  // A test program that has grown large, every page of it touched.
  constexpr size_t held = size_t{400} << 20;
  std::vector<char> ballast(held, 1);

  ProcessResult run = runProcess(ODX_BINARY_DIR "/ondrix", {"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ondrix version 1.2.0\n");
  EXPECT_GT(run.peakKiB, 0);
  // ondrix --version holds about 3.5 MiB, and 35 MiB in the AddressSanitizer build.
  const long limitKiB = addressSanitizer ? 64 << 10 : 8 << 10;
  EXPECT_LT(run.peakKiB, limitKiB) << "the test program's " << (held >> 10) << " KiB counted";
  EXPECT_EQ(ballast[held - 1], 1);
  RecordProperty("peak_kib", std::to_string(run.peakKiB));
}

TEST(RunProcess, PassesOnTheStatusAndTheStreams) {
  struct Case {
    std::string script;
    std::string input;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"cat; echo said >&2", "heard\n", 0, "heard\n", "said\n"},
      {"exit 3", "", 3, "", ""},
      {"kill -s TERM $$", "", 128 + 15, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult run = runProcess("/bin/sh", {"-c", c.script}, c.input);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(RunProcess, AProgramPastItsTimeLimitIsKilledAndMeasured) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"/bin/sleep", {"60"}, 128 + 9},
      // A program whose own child holds the pipes: the child goes with it.
      {"/bin/sh", {"-c", "sleep 60; echo late"}, 128 + 9},
      // A program that ends in time but leaves a child behind holding the pipes.
      {"/bin/sh", {"-c", "sleep 60 & echo left"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult run = runProcess(c.program, c.args, "", {}, 200ms);
    EXPECT_EQ(run.status, c.status);
    // Its pipes close when it is gone: nothing of it lives on holding them.
    EXPECT_LT(run.elapsed, 10s);
    EXPECT_GT(run.peakKiB, 0);
  }
}

}  // namespace
}  // namespace odx::testlib
