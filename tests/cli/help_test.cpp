/*
 * Pins down the help text of a command tree, mostly character for character, and the ways to reach
 * it: the help flag, the help command, and a command that only holds others. The expected texts
 * are put together from shared pieces, so the global flags are spelled once for the subcommands.
 * Tests on the shared tree also look at its event list, which tells whether the pre-run hook ran.
 * The others build a small root of their own to try defaults, value names and a root without
 * subcommands.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_tree.h"

namespace odx::cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const kRootUsage =
    "Usage:\n"
    "  tester [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Print a script that completes commands and flags in your shell\n"
    "  dashboard   Print a sign-in link\n"
    "  dns         Check a domain's records\n"
    "  group       Hold two commands\n"
    "  help        Help about any command\n"
    "  rule        Make a rule\n"
    "  show        Show one item\n"
    "\n"
    "Flags:\n"
    "  -h, --help            help for tester\n"
    "  -o, --output string   text, or json (default \"text\")\n"
    "  -v, --version         version for tester\n"
    "\n"
    "Use \"tester [command] --help\" for more information about a command.\n";

// The first literal is wrapped in a std::string because two character pointers cannot be added.
// The long text comes first, a blank line after it, then the usage.
const std::string kRootHelp =
    std::string("Tester tries the parser.\n\nIt has commands.\n\n") + kRootUsage;

// Subcommands list the root's --output under this heading, whereas the root itself has it among
// its own flags.
const char* const kGlobalFlags =
    "Global Flags:\n"
    "  -o, --output string   text, or json (default \"text\")\n";

// With no subcommands to point to, this text ends at the global flags, without the closing line
// that the root and the group have.
const std::string kShowHelp = std::string(
                                  "Show one item\n"
                                  "\n"
                                  "Usage:\n"
                                  "  tester show <item> [flags]\n"
                                  "\n"
                                  "Examples:\n"
                                  "  tester show book\n"
                                  "  tester show -y pen\n"
                                  "\n"
                                  "Flags:\n"
                                  "  -h, --help   help for show\n"
                                  "  -y, --yes    skip the question\n"
                                  "\n") +
                              kGlobalFlags;

// The name column is as wide as the longest name plus two blanks: "alpha" is followed by two
// blanks and "beta" by three.
const std::string kGroupHelp = std::string(
                                   "Hold two commands\n"
                                   "\n"
                                   "Usage:\n"
                                   "  tester group [command]\n"
                                   "\n"
                                   "Available Commands:\n"
                                   "  alpha  First child\n"
                                   "  beta   Second child\n"
                                   "\n"
                                   "Flags:\n"
                                   "  -h, --help   help for group\n"
                                   "\n") +
                               kGlobalFlags +
                               "\n"
                               "Use \"tester group [command] --help\" for more information about a "
                               "command.\n";

TEST(Help, ShownWithSuccessAndExactText) {
  struct Case {
    Args args;
    std::string out;
  };
  // "-o xml" passes here because plain help is shown without the hook that refuses the value. In
  // "-v --version=false" the later flag wins, so help appears and not the version.
  const std::vector<Case> cases = {
      {{}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"-o", "xml"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"show", "--help"}, kShowHelp},
      // Help comes before the argument count and the pre-run hook.
      {{"show", "-h", "-o", "xml"}, kShowHelp},
      {{"show", "a", "b", "--help=true"}, kShowHelp},
      {{"help", "show"}, kShowHelp},
      {{"group"}, kGroupHelp},
      // Words after a command without subcommands are its arguments.
      {{"help", "show", "book", "pen"}, kShowHelp},
      {{"group", "-h"}, kGroupHelp},
      {{"--version"}, "tester version 9.9.9\n"},
      {{"-v"}, "tester version 9.9.9\n"},
      {{"-v", "--version=false"}, kRootHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.args));
    auto program = makeTestProgram();
    const Outcome outcome = runProgram(*program, c.args);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.out, c.out);
    std::vector<std::string> expectedEvents;
    // Only the help command goes through the pre-run hook. Help from a flag, from a bare group or
    // from the bare root leaves the event list empty, and so does the version.
    if (!c.args.empty() && c.args[0] == "help") expectedEvents = {"prerun"};
    EXPECT_EQ(program->events, expectedEvents);
  }
}

// Help for a word that names no command fails as that word would on the command line.
TEST(Help, AWordThatNamesNoCommandFails) {
  struct Case {
    Args args;
    std::string error;
  };
  // Only the first unknown word is reported: "nope" is named and "a`b" is not. Each level is
  // searched on its own, so "alpah" is matched against the children of group and the error names
  // "tester group". A suggestion is added only when a name is close, as dns is to "dsn".
  const std::vector<Case> cases = {
      {{"help", "nope", "a`b"}, "unknown command \"nope\" for \"tester\""},
      {{"help", "dsn"}, "unknown command \"dsn\" for \"tester\"\n\nDid you mean this?\n\tdns\n"},
      {{"help", "group", "nope"}, "unknown command \"nope\" for \"tester group\""},
      {{"help", "group", "alpah", "x"},
       "unknown command \"alpah\" for \"tester group\"\n\nDid you mean this?\n\talpha\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.args));
    auto program = makeTestProgram();
    const Outcome outcome = runProgram(*program, c.args);
    EXPECT_EQ(outcome.error, c.error);
    // The failure must not leave part of a help text on the output.
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(Help, FlagColumnsTypesAndDefaults) {
  auto program = makeTestProgram();
  const Outcome outcome = runProgram(*program, {"help", "rule"});
  ASSERT_EQ(outcome.error, "");
  // Flags are sorted by name, and one without a letter is indented by four more blanks so that the
  // long names line up. The value's type follows the name, but a switch such as --drop shows none.
  // Descriptions start three blanks after the longest entry, here "--forward-to stringArray". Only
  // the start is compared, since other sections may follow.
  EXPECT_THAT(outcome.out,
              StartsWith("Make a rule\n\nUsage:\n  tester rule <domain> [flags]\n\nFlags:\n"
                         "      --at int                   the position; 1 runs first\n"
                         "      --drop                     discard the email\n"
                         "      --expr string              an expression\n"
                         "      --field string             the part to look at\n"
                         "      --forward-to stringArray   forward a copy; repeat for several\n"
                         "  -h, --help                     help for rule\n"));
}

// A default is shown after the last line of the usage text: a string in quotes with its inner
// quotes escaped, a number or a switch bare.
TEST(Help, DefaultsAndMultiLineUsage) {
  std::string text;
  int64_t count = 0;
  bool on = false;
  Command root;
  root.use = "solo [word]";
  root.flags().stringVar(&text, "text", 't', "a \"b\"", "what to say");
  root.flags().intVar(&count, "count", '\0', -3, "how many times,\nat most 10");
  root.flags().boolVar(&on, "on", '\0', true, "switched on");
  root.run = [](Command&, const Args&) -> Result<> { return {}; };
  std::ostringstream out;
  ASSERT_TRUE(execute(root, {"--help"}, out).has_value());
  // The widest entry, "  -t, --text string", takes 19 columns, so the descriptions start after 22,
  // and the second line of --count is indented by the same 22. This root has no subcommands, so
  // there is no list of commands and no built-in ones appear.
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  solo [word] [flags]\n"
            "\n"
            "Flags:\n"
            "      --count int     how many times,\n"
            "                      at most 10 (default -3)\n"
            "  -h, --help          help for solo\n"
            "      --on            switched on (default true)\n"
            "  -t, --text string   what to say (default \"a \\\"b\\\"\")\n");
}

TEST(Help, ABackquotedWordInTheUsageNamesTheValue) {
  // Declared before the root, whose flags are given their addresses, so that they outlive it.
  std::string url, mode;
  Command root;
  root.use = "mailer";
  auto send = std::make_unique<Command>();
  send->use = "send";
  // The first pair of backquotes names the value: URL takes the place of "string" and loses its
  // quotes in the text. The second pair is left as written, and an empty default is not mentioned.
  send->flags().stringVar(&url, "url", '\0', "", "where to send: a `URL`, or `-` for none");
  // Without a closing partner the backquote names nothing, so the type stays "string" and the text
  // is unchanged.
  send->flags().stringVar(&mode, "mode", '\0', "", "a lone ` stays");
  send->run = [](Command&, const Args&) -> Result<> { return {}; };
  // The tree takes ownership here, so the command is set up completely before the move.
  root.addCommand(std::move(send));

  std::ostringstream help;
  ASSERT_TRUE(execute(root, {"send", "--help"}, help).has_value());
  EXPECT_EQ(help.str(),
            "Usage:\n"
            "  mailer send [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help          help for send\n"
            "      --mode string   a lone ` stays\n"
            "      --url URL       where to send: a URL, or `-` for none\n");

  // Completion has to describe a flag with the same cleaned text as help does, so the backquotes
  // around URL are gone here too.
  std::ostringstream candidates;
  ASSERT_TRUE(execute(root, {"__complete", "send", "--u"}, candidates).has_value());
  EXPECT_EQ(candidates.str(), "--url\twhere to send: a URL, or `-` for none\n:4\n");
}

// The hook refuses the value before either command prints anything, although the flag comes after
// the command's name. That differs from "show -h -o xml", where the help flag wins and the hook is
// not reached.
TEST(Help, BuiltInCommandsRunThePreRunHook) {
  for (const Args& args : {Args{"help", "-o", "xml"}, Args{"completion", "bash", "-o", "xml"}}) {
    SCOPED_TRACE(listText(args));
    auto program = makeTestProgram();
    const Outcome outcome = runProgram(*program, args);
    EXPECT_EQ(outcome.error, "--output takes text or json, not \"xml\".");
    EXPECT_EQ(outcome.out, "");
  }
}

// The built-in commands are added only to a root that has subcommands. Here "help" and
// "completion" are ordinary words that reach run, and the command list is still empty after
// execute.
TEST(Help, ARootWithoutSubcommandsTakesWordsAsArguments) {
  Args seen;
  Command root;
  root.use = "solo";
  root.run = [&](Command&, const Args& args) -> Result<> {
    seen = args;
    return {};
  };
  std::ostringstream out;
  ASSERT_TRUE(execute(root, {"help", "completion"}, out).has_value());
  EXPECT_EQ(seen, (Args{"help", "completion"}));
  EXPECT_TRUE(root.commands().empty());
}

// The group without a shell name is no error: it prints its own help, with the shells in order of
// name.
TEST(Help, CompletionGroupListsTheShells) {
  auto program = makeTestProgram();
  const Outcome outcome = runProgram(*program, {"completion"});
  ASSERT_EQ(outcome.error, "");
  EXPECT_THAT(outcome.out, HasSubstr("Available Commands:\n"
                                     "  bash        Print the completion script for bash\n"
                                     "  fish        Print the completion script for fish\n"
                                     "  powershell  Print the completion script for PowerShell\n"
                                     "  zsh         Print the completion script for zsh\n"));
  // The help for one shell has to show how to load its script, with the program's real name in the
  // line.
  EXPECT_THAT(runProgram(*program, {"completion", "bash", "-h"}).out,
              HasSubstr("  source <(tester completion bash)\n"));
}

}  // namespace
}  // namespace odx::cli::testing
