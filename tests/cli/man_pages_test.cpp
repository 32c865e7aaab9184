/*
 * Checks the manual pages made from a command tree: which commands get one, how a page is laid out
 * in roff, and how text is escaped so that roff does not take it for markup. Pages are generated
 * in memory and looked up by name, and one is compared whole. The other tests look for the
 * passages that matter to them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_tree.h"

namespace odx::cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The result points into the vector, so it is valid only while the vector lives unchanged. It is
// null when no page has the name.
const ManPage* find(const std::vector<ManPage>& pages, std::string_view name) {
  for (const ManPage& page : pages) {
    if (page.name == name) return &page;
  }
  return nullptr;
}

TEST(ManPages, OnePagePerCommandButTheHiddenOnesAndHelp) {
  auto program = makeTestProgram();
  const std::vector<ManPage> pages = manPages(*program->root, "tester 1.0");
  std::vector<std::string> names;
  for (const ManPage& page : pages) names.push_back(page.name);
  // The root's page comes first. The others are named by their path joined with hyphens, so
  // "tester group beta" becomes tester-group-beta.
  EXPECT_EQ(names.front(), "tester");
  for (const char* name : {"tester-show", "tester-group-beta", "tester-completion-fish"}) {
    EXPECT_THAT(names, ::testing::Contains(name));
  }
  EXPECT_THAT(names, Not(::testing::Contains("tester-help")));
  EXPECT_THAT(names, Not(::testing::Contains("tester-secret")));
}

TEST(ManPages, APageIsTheCommandsHelpInRoff) {
  auto program = makeTestProgram();
  const std::vector<ManPage> pages = manPages(*program->root, "tester 1.0");
  const ManPage* show = find(pages, "tester-show");
  ASSERT_NE(show, nullptr);
  // Hyphens in names and flags are written as \- so that they print as plain minus signs. The
  // --help flag, which the help text lists, is left out of the options here. The manual's title is
  // the first word of the source, capitalized.
  EXPECT_EQ(show->text,
            ".TH \"TESTER\\-SHOW\" 1 \"\" \"tester 1.0\" \"Tester Manual\"\n"
            ".SH NAME\n"
            "tester\\-show \\- Show one item\n"
            ".SH SYNOPSIS\n"
            ".B tester show\n"
            "<item> [flags]\n"
            ".SH DESCRIPTION\n"
            ".PP\n"
            "Show one item\n"
            ".SH OPTIONS\n"
            ".PP\n"
            "\\fB\\-y\\fR, \\fB\\-\\-yes\\fR\n"
            ".RS 4\n"
            "skip the question\n"
            ".RE\n"
            ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"
            ".PP\n"
            "\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIstring\\fR\n"
            ".RS 4\n"
            "text, or json (default \"text\")\n"
            ".RE\n"
            ".SH EXAMPLES\n"
            ".RS 4\n"
            ".nf\n"
            "tester show book\n"
            "tester show \\-y pen\n"
            ".fi\n"
            ".RE\n"
            ".SH SEE ALSO\n"
            "\\fBtester\\fR(1)\n");
  // The root's long text: paragraphs, and the subcommands' pages to see.
  const ManPage* root = find(pages, "tester");
  ASSERT_NE(root, nullptr);
  // A blank line in the long text starts a new paragraph, written as .PP.
  EXPECT_THAT(root->text, HasSubstr(".SH DESCRIPTION\n.PP\nTester tries the parser.\n.PP\nIt has "
                                    "commands.\n"));
  EXPECT_THAT(root->text, HasSubstr("\\fBtester\\-show\\fR(1)"));
  EXPECT_THAT(root->text, Not(HasSubstr("tester\\-help")));
}

// The sections a program gives hold on every page, in their order, after the options and
// before the examples; a path in them is never hyphenated.
TEST(ManPages, TheProgramsSectionsAreOnEveryPage) {
  auto program = makeTestProgram();
  const std::vector<ManSection> sections = {
      {"EXIT STATUS", {{"0", "It worked."}, {"1", "It failed:\nsee the error."}}},
      {"FILES", {{"~/.tester/conf", ".tester reads ~/.tester/conf, or C:\\tester.conf"}}},
  };
  const std::vector<ManPage> pages = manPages(*program->root, "suite 2.0", sections);
  // The line feed inside "It failed:\nsee the error." becomes a blank. A text that begins with a
  // dot gets \& in front, each path gets \% against hyphenation, and a backslash is written as \e.
  const std::string expected =
      ".SH EXIT STATUS\n"
      ".TP\n\\fB0\\fR\nIt worked.\n"
      ".TP\n\\fB1\\fR\nIt failed: see the error.\n"
      ".SH FILES\n"
      ".TP\n\\fB~/.tester/conf\\fR\n\\&.tester reads \\%~/.tester/conf, or \\%C:\\etester.conf\n";
  for (const ManPage& page : pages) {
    SCOPED_TRACE(page.name);
    EXPECT_THAT(page.text, HasSubstr(expected));
    EXPECT_THAT(page.text, HasSubstr("\"suite 2.0\" \"Suite Manual\"\n")) << "named by the source";
  }
  // This page has both inherited options and examples, so the block's place can be checked from
  // either side.
  const ManPage* show = find(pages, "tester-show");
  ASSERT_NE(show, nullptr);
  const size_t at = show->text.find(expected);
  EXPECT_LT(show->text.find(".SH OPTIONS INHERITED FROM PARENT COMMANDS"), at);
  EXPECT_GT(show->text.find(".SH EXAMPLES"), at);
}

// A dot or a quote is a roff request only at the start of a line. So ".SH" and "'tis" get \& in
// front, while 'quotes' in mid-line stays as it is.
TEST(ManPages, TextThatRoffWouldReadAsMarkupIsEscaped) {
  Command root;
  root.use = "tool";
  auto child = std::make_unique<Command>();
  child->use = "run";
  child->shortText = "Run it";
  child->longText = ".SH not a heading\nC:\\path and 'quotes'\n'tis a line";
  child->run = [](Command&, const Args&) -> Result<> { return {}; };
  root.addCommand(std::move(child));
  const std::vector<ManPage> pages = manPages(root, "tool 2");
  const ManPage* run = find(pages, "tool-run");
  ASSERT_NE(run, nullptr);
  EXPECT_THAT(run->text,
              HasSubstr(".PP\n\\&.SH not a heading\nC:\\epath and 'quotes'\n\\&'tis a line\n"));
}

}  // namespace
}  // namespace odx::cli::testing
