// What ondrix does when its output cannot be written: the output is the command's result, so
// a write that fails is a failure, told on standard error, and the exit status is 1; a pipe
// whose reader has gone (ondrix ... | head -1) still ends it quietly, by the signal.
#include <gtest/gtest.h>

#include <string>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

class StandardOutput : public CommandLineAgainstSandbox {
 protected:
  void SetUp() override {
    CommandLineAgainstSandbox::SetUp();
    startSandbox();
    apiKey_ = sandboxKey;
  }
};

TEST_F(StandardOutput, AWriteThatFailsFailsTheCommand) {
  // Runs ondrix, $0 of the script, with its standard output where the case puts it; the script
  // adds the status to standard error.
  struct Case {
    std::string name;
    std::string script;
    std::string err;
  };
  // A pipe whose reader has gone before ondrix writes: the reader closes its end, then lets
  // ondrix start, through a named pipe.
  auto readerGone = [](const std::string& signalSetting) {
    return R"(d=$(mktemp -d) && mkfifo "$d/gone" && { read _ <"$d/gone"; env )" + signalSetting +
           R"(=PIPE "$0" --version; echo "status $?" >&2; } | { exec <&-; echo >"$d/gone"; }; )"
           R"(rm -r "$d")";
  };
  const Case cases[] = {
      {"a full disk", R"("$0" --version >/dev/full; echo "status $?" >&2)",
       "Error: Couldn't write the output: no space left on device\nstatus 1\n"},
      {"a full disk, after requests", R"("$0" plan >/dev/full; echo "status $?" >&2)",
       "Error: Couldn't write the output: no space left on device\nstatus 1\n"},
      // Written before the end, the help's failure is known but not its reason.
      {"a help on a full disk", R"("$0" --help >/dev/full; echo "status $?" >&2)",
       "Error: Couldn't write the output\nstatus 1\n"},
      {"a closed standard output", R"("$0" --version >&-; echo "status $?" >&2)",
       "Error: Couldn't write the output: bad file descriptor\nstatus 1\n"},
      // The numbers of the closed streams are not given to the connections, or to anything
      // else the program opens, so the output cannot go there instead.
      {"a closed standard output, after requests", R"("$0" plan >&-; echo "status $?" >&2)",
       "Error: Couldn't write the output: bad file descriptor\nstatus 1\n"},
      {"closed standard input and output, after requests",
       R"("$0" plan <&- >&-; echo "status $?" >&2)",
       "Error: Couldn't write the output: bad file descriptor\nstatus 1\n"},
      {"a pipe whose reader has gone", readerGone("--default-signal"), "status 141\n"},
      {"a pipe whose reader has gone, its signal ignored", readerGone("--ignore-signal"),
       "Error: Couldn't write the output: broken pipe\nstatus 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult run = runProcess("/bin/sh", {"-c", c.script, ondrixProgram}, "",
                                   ondrixEnvironment(), std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace odx::testlib
