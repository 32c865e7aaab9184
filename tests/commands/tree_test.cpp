/*
 * Runs the root command and its groups in the test process and checks what they print when no real
 * work is done: help, the version, or an error. Each test compares exit status, standard output
 * and standard error separately, since help and the version belong on the first stream and errors
 * on the second. Expected help text is taken from a run with --help, so these tests hold the
 * equivalence of the ways to reach it and not its wording.
 */
#include <gtest/gtest.h>

#include "commands/run_command.h"

namespace odx::testing {
namespace {

using RootCommand = CommandTest;

// The help screens themselves are kept whole in help/ (help_screens_test.cpp); here, what
// else shows them.
TEST_F(RootCommand, NoArgumentsPrintsTheRootHelp) {
  const std::string help = runCommand({"--help"}).out;
  // A bad --output value doesn't matter while there is no command to run; the same value before
  // plan is an error in the next test.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--output", "xml"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, help);
  }
}

TEST_F(RootCommand, ErrorsGoToStandardErrorAsOneLineWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several cases fix which error wins. dns with both a missing argument and a bad format reports
  // the argument, and plan reports a bad format before the missing key. Format names are
  // case-sensitive, so JSON is refused. Suggestions list each near name: shw is one letter short
  // of show and two substitutions from new, so both appear, while lst gets none.
  const Case cases[] = {
      {{"--output", "xml", "plan"}, "Error: --output takes text or json, not \"xml\".\n"},
      {{"plan", "-o", "JSON"}, "Error: --output takes text or json, not \"JSON\".\n"},
      {{"plan", "extra"}, "Error: unknown command \"extra\" for \"ondrix plan\"\n"},
      {{"dns"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"dns", "--output", "xml"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"plan", "-v"}, "Error: unknown shorthand flag: 'v' in -v\n"},
      {{"plan", "--nosuch"}, "Error: unknown flag: --nosuch\n"},
      {{"dsn", "x"},
       "Error: unknown command \"dsn\" for \"ondrix\"\n\nDid you mean this?\n\tdns\n\n"},
      {{"plan"}, "Error: No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.\n"},
      // A word after a group that names none of its commands, before any request.
      {{"scheduled", "cancle", "log_x"},
       "Error: unknown command \"cancle\" for \"ondrix scheduled\"\n\nDid you mean "
       "this?\n\tcancel\n\n"},
      {{"addresses", "shw", "example.com"},
       "Error: unknown command \"shw\" for \"ondrix addresses\"\n\nDid you mean "
       "this?\n\tnew\n\tshow\n\n"},
      {{"filters", "lst"}, "Error: unknown command \"lst\" for \"ondrix filters\"\n"},
      {{"key", "sav"},
       "Error: unknown command \"sav\" for \"ondrix key\"\n\nDid you mean this?\n\tsave\n\n"},
      {{"help", "environment"}, "Error: unknown command \"environment\" for \"ondrix\"\n"},
      {{"help", "scheduled", "cancle"},
       "Error: unknown command \"cancle\" for \"ondrix scheduled\"\n\nDid you mean "
       "this?\n\tcancel\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(RootCommand, VersionOnTheRoot) {
  // The short flag means version on the root only; plan -v is an unknown flag.
  for (std::string flag : {"--version", "-v"}) {
    CommandResult r = runCommand({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ondrix version 1.2.0\n");
  }
}

TEST_F(RootCommand, AGroupPrintsItsHelp) {
  const std::string help = runCommand({"key", "--help"}).out;
  // Asking for JSON doesn't change a group's help, which stays plain text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"key"}, {"help", "key"}, {"key", "-o", "json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, help);
  }
}

}  // namespace
}  // namespace odx::testing
