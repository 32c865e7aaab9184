#include <gtest/gtest.h>

#include "test_tree.h"

namespace odx::cli::testing {
namespace {

struct Case {
  Args args;
  std::string error;                // empty: success
  std::vector<std::string> events;  // what ran, in order
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.args));
    auto program = makeTestProgram();
    const Outcome outcome = runProgram(*program, c.args);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(program->events, c.events);
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.out, "") << "nothing is printed on failure";
    }
  }
}

const std::vector<std::string> kRanShow = {"prerun", "run tester show [book]"};

TEST(FindCommand, WordsFlagsAndDashes) {
  runCases({
      {{"show", "book"}, "", kRanShow},
      // Flags before, between and after the command words.
      {{"-o", "json", "show", "book"}, "", kRanShow},
      {{"--output", "json", "group", "-y=false", "alpha"},
       "unknown shorthand flag: 'y' in -y=false",
       {}},
      {{"group", "-o", "text", "alpha"}, "", {"prerun", "run tester group alpha []"}},
      {{"show", "book", "-y"}, "", kRanShow},
      // A lone "-" is an argument; "--" ends the flags and the search for commands.
      {{"show", "-"}, "", {"prerun", "run tester show [-]"}},
      {{"show", "--", "-y"}, "", {"prerun", "run tester show [-y]"}},
      {{"show", "--", "--output", "json"}, "accepts 1 arg(s), received 2", {}},
      {{"--", "show"}, "", {}},
      {{"group", "beta", "--", "alpha"}, "", {"prerun", "run tester group beta [alpha]"}},
      {{"secret"}, "", {"prerun", "run tester secret []"}},
  });
}

TEST(FindCommand, UnknownCommandAtTheRootSuggestsCloseNames) {
  runCases({
      {{"dsn", "x"}, "unknown command \"dsn\" for \"tester\"\n\nDid you mean this?\n\tdns\n", {}},
      {{"DSN"}, "unknown command \"DSN\" for \"tester\"\n\nDid you mean this?\n\tdns\n", {}},
      // Both by prefix; sorted by name.
      {{"d"},
       "unknown command \"d\" for \"tester\"\n\nDid you mean this?\n\tdashboard\n\tdns\n",
       {}},
      {{"grop"}, "unknown command \"grop\" for \"tester\"\n\nDid you mean this?\n\tgroup\n", {}},
      {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"tester\"", {}},
      // Hidden commands are never suggested.
      {{"secre"}, "unknown command \"secre\" for \"tester\"", {}},
      // Found before the flags are parsed, so this is not an unknown flag.
      {{"-o", "json", "dsn", "--bogus"},
       "unknown command \"dsn\" for \"tester\"\n\nDid you mean this?\n\tdns\n",
       {}},
  });
}

// A word after a group fails as a word after the root does, before anything runs; the group
// alone shows its help (tests/cli/help_test.cpp).
TEST(FindCommand, UnknownCommandAfterAGroupSuggestsCloseNames) {
  runCases({
      {{"group", "nope"}, "unknown command \"nope\" for \"tester group\"", {}},
      {{"group", "alpah"},
       "unknown command \"alpah\" for \"tester group\"\n\nDid you mean this?\n\talpha\n",
       {}},
      {{"group", "b", "x"},
       "unknown command \"b\" for \"tester group\"\n\nDid you mean this?\n\tbeta\n",
       {}},
      {{"group", "-o", "json", "nope", "--help"},
       "unknown command \"nope\" for \"tester group\"",
       {}},
      {{"completion", "bassh"},
       "unknown command \"bassh\" for \"tester completion\"\n\nDid you mean this?\n\tbash\n",
       {}},
  });
}

TEST(FlagParsing, Errors) {
  runCases({
      {{"show", "book", "--bogus"}, "unknown flag: --bogus", {}},
      {{"show", "book", "--bogus=1"}, "unknown flag: --bogus", {}},
      {{"show", "-yz", "book"}, "unknown shorthand flag: 'z' in -yz", {}},
      {{"show", "book", "-o"}, "flag needs an argument: 'o' in -o", {}},
      {{"show", "book", "-yo"}, "flag needs an argument: 'o' in -yo", {}},
      {{"show", "book", "--output"}, "flag needs an argument: --output", {}},
      {{"show", "book", "--yes=maybe"},
       "invalid argument \"maybe\" for \"-y, --yes\" flag: invalid syntax",
       {}},
      {{"show", "book", "-y=2"},
       "invalid argument \"2\" for \"-y, --yes\" flag: invalid syntax",
       {}},
      {{"rule", "d", "--at", "1.5"},
       "invalid argument \"1.5\" for \"--at\" flag: invalid syntax",
       {}},
      {{"rule", "d", "--at="}, "invalid argument \"\" for \"--at\" flag: invalid syntax", {}},
      {{"rule", "d", "--at=9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--at\" flag: value out of range",
       {}},
      {{"rule", "d", "--at", "x\ty"},
       "invalid argument \"x\\ty\" for \"--at\" flag: invalid syntax",
       {}},
      {{"show", "book", "--=x"}, "bad flag syntax: --=x", {}},
      // The version flag belongs to the root alone.
      {{"show", "-v", "book"}, "unknown shorthand flag: 'v' in -v", {}},
      {{"show", "book", "--version"}, "unknown flag: --version", {}},
      // A bad flag fails even when help is asked for too.
      {{"show", "-h", "--bogus"}, "unknown flag: --bogus", {}},
  });
}

TEST(Validation, ArgumentCounts) {
  runCases({
      {{"show"}, "accepts 1 arg(s), received 0", {}},
      {{"show", "a", "b"}, "accepts 1 arg(s), received 2", {}},
      {{"group", "alpha", "extra"}, "unknown command \"extra\" for \"tester group alpha\"", {}},
      {{"group", "beta"}, "accepts between 1 and 2 arg(s), received 0", {}},
      {{"group", "beta", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", {}},
      {{"dns", "a", "b"}, "accepts at most 1 arg(s), received 2", {}},
      {{"dns"}, "", {"prerun", "run tester dns []"}},
  });
}

TEST(Validation, ValidatorMessagesAlone) {
  Command cmd;
  cmd.use = "solo";
  const Args none, two = {"a", "b"};
  EXPECT_EQ(minimumNArgs(3)(cmd, two).error().text(),
            "requires at least 3 arg(s), only received 2");
  EXPECT_TRUE(minimumNArgs(2)(cmd, two).has_value());
  EXPECT_EQ(maximumNArgs(1)(cmd, two).error().text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(noArgs()(cmd, Args{"tab\there"}).error().text(),
            "unknown command \"tab\\there\" for \"solo\"");
  EXPECT_TRUE(noArgs()(cmd, none).has_value());
}

const char* const kOutputXml = "--output takes text or json, not \"xml\".";

TEST(Validation, OrderOfChecks) {
  const Args named = {"rule", "d", "--name", "n", "--label", "l"};
  const auto with = [&](std::initializer_list<std::string> more) {
    Args args = named;
    args.insert(args.end(), more);
    return args;
  };
  runCases({
      // The pre-run hook runs only for a command that runs, after the argument count.
      {{"-o", "xml"}, "", {}},
      {{"-o", "xml", "group"}, "", {}},
      {{"show", "-o", "xml"}, "accepts 1 arg(s), received 0", {}},
      {{"show", "book", "-o", "xml"}, kOutputXml, {}},
      {{"show", "book", "-o", "JSON"}, "--output takes text or json, not \"JSON\".", {}},
      // ...and before the required flags and the groups.
      {{"rule", "d", "-o", "xml", "--drop", "--reject"}, kOutputXml, {}},
      {{"rule", "d"}, "required flag(s) \"name\", \"label\" not set", {"prerun"}},
      {{"rule", "d", "--label", "l", "--drop", "--reject"},
       "required flag(s) \"name\" not set",
       {"prerun"}},
      // At-least-one groups come first, by name; then at-most-one groups, by name.
      {with({"--drop", "--reject"}),
       "at least one of the flags in the group [field expr] is required",
       {"prerun"}},
      {with({"--field", "f"}),
       "at least one of the flags in the group [forward-to drop reject] is required",
       {"prerun"}},
      {with({"--reject", "--field", "f", "--drop"}),
       "if any flags in the group [forward-to drop reject] are set none of the others can be; "
       "[drop reject] were all set",
       {"prerun"}},
      {with({"--operator", "o", "--expr", "e", "--field", "f", "--drop"}),
       "if any flags in the group [expr field] are set none of the others can be; [expr field] "
       "were all set",
       {"prerun"}},
      {with({"--operator", "o", "--expr", "e", "--drop"}),
       "if any flags in the group [expr operator] are set none of the others can be; "
       "[expr operator] were all set",
       {"prerun"}},
      // Present means given, whatever the value.
      {with({"--expr", "", "--field=", "--drop"}),
       "if any flags in the group [expr field] are set none of the others can be; [expr field] "
       "were all set",
       {"prerun"}},
      {with({"--field", "f", "--drop=false"}), "", {"prerun", "run tester rule [d]"}},
      {with({"--expr", "e", "--forward-to", "a", "--forward-to", "b"}),
       "",
       {"prerun", "run tester rule [d]"}},
  });
}

TEST(Validation, UndeclaredFlagInAGroupIsReported) {
  auto program = makeTestProgram();
  auto& show = *program->root->commands()[0];
  show.markFlagsOneRequired({"yes", "nope"});
  EXPECT_EQ(runProgram(*program, {"show", "book", "-y"}).error,
            "flag \"nope\" is not declared on \"tester show\"");
}

TEST(FlagValues, FormsAndChanged) {
  struct ValueCase {
    Args args;
    std::string output;
    bool yes;
  };
  const std::vector<ValueCase> cases = {
      {{"show", "book"}, "text", false},
      {{"show", "-ojson", "book"}, "json", false},
      {{"show", "-o", "json", "book"}, "json", false},
      {{"show", "-o=json", "book"}, "json", false},
      {{"show", "book", "--output=json"}, "json", false},
      {{"show", "book", "--output", "json"}, "json", false},
      {{"show", "-yojson", "book"}, "json", true},
      {{"show", "-yo", "json", "book"}, "json", true},
      {{"show", "--yes", "book"}, "text", true},
      {{"show", "--yes=false", "book"}, "text", false},
      {{"show", "-y=F", "book", "--yes=1"}, "text", true},
      {{"show", "-y", "--yes=False", "book"}, "text", false},
      {{"show", "--yes=T", "book"}, "text", true},
      // A bool flag takes no separate value: "false" here is the argument.
      {{"show", "-y", "false"}, "text", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.args));
    auto program = makeTestProgram();
    ASSERT_EQ(runProgram(*program, c.args).error, "");
    EXPECT_EQ(program->output, c.output);
    EXPECT_EQ(program->yes, c.yes);
  }
}

TEST(FlagValues, ChangedEvenWithTheDefaultValue) {
  auto program = makeTestProgram();
  ASSERT_EQ(runProgram(*program, {"rule", "d", "--name", "n", "--label", "l", "--field", "f",
                                  "--drop=false", "--at=0", "-o", "text"})
                .error,
            "");
  const Command& rule = *program->root->commands()[2];
  ASSERT_EQ(rule.name(), "rule");
  EXPECT_TRUE(rule.changed("at"));
  EXPECT_EQ(program->at, 0);
  EXPECT_TRUE(rule.changed("drop"));
  EXPECT_TRUE(rule.changed("output")) << "inherited flags count too";
  EXPECT_FALSE(rule.changed("reject"));
  EXPECT_FALSE(rule.changed("expr"));
  EXPECT_FALSE(rule.changed("no-such-flag"));
}

TEST(FlagValues, IntegersAndRepeatedValues) {
  const Args base = {"rule", "d", "--name", "n", "--label", "l", "--field", "f", "--drop"};
  struct IntCase {
    std::vector<std::string> flags;
    int64_t at;
  };
  for (const auto& c : std::vector<IntCase>{{{"--at", "0x1F"}, 31},
                                            {{"--at", "-5"}, -5},
                                            {{"--at=010"}, 8},
                                            {{"--at", "1_000"}, 1000},
                                            {{"--at=-9223372036854775808"}, INT64_MIN}}) {
    SCOPED_TRACE(listText(c.flags));
    auto program = makeTestProgram();
    Args args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_EQ(runProgram(*program, args).error, "");
    EXPECT_EQ(program->at, c.at);
  }

  auto program = makeTestProgram();
  ASSERT_EQ(runProgram(*program,
                       {"rule", "d", "--name", "n", "--label", "l", "--field", "f", "--forward-to",
                        "a@x.test,b@x.test", "--forward-to=c@x.test", "--forward-to", ""})
                .error,
            "");
  EXPECT_EQ(program->forwardTo, (std::vector<std::string>{"a@x.test,b@x.test", "c@x.test", ""}));
}

// A flag that the second run does not give holds its default again, not the first run's value.
TEST(Execute, ATreeRunsAgainWithFreshFlagState) {
  auto program = makeTestProgram();
  ASSERT_EQ(runProgram(*program, {"show", "-y", "book"}).error, "");
  ASSERT_EQ(runProgram(*program, {"show", "book"}).error, "");
  const Command& show = *program->root->commands()[0];
  EXPECT_FALSE(show.changed("yes"));
  EXPECT_FALSE(program->yes);

  ASSERT_EQ(runProgram(*program, {"rule", "d", "-o", "json", "--name", "n", "--label", "l",
                                  "--field", "f", "--forward-to", "a@x.test", "--at", "3"})
                .error,
            "");
  ASSERT_EQ(
      runProgram(*program, {"rule", "e", "--name", "m", "--label", "k", "--expr", "x", "--drop"})
          .error,
      "");
  EXPECT_EQ(program->output, "text");
  EXPECT_EQ(program->field, "");
  EXPECT_EQ(program->forwardTo, std::vector<std::string>{});
  EXPECT_EQ(program->at, 0);
  EXPECT_EQ(program->name, "m");
  EXPECT_TRUE(program->drop);
}

}  // namespace
}  // namespace odx::cli::testing
