/*
 * Checks how commands take a secret and a typed confirmation from the user. Each test builds a
 * PipedIO, calls readSecret or confirm on its io, then compares the result with what reached the
 * error stream. Setting terminalFd on that io is what turns a piped read into a terminal one.
 */
#include "commands/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testlib/pseudo_terminal.h"

namespace odx::commands {
namespace {

// The standard streams of a command whose input is a pipe holding the given text.
struct PipedIO {
  explicit PipedIO(std::string input) : in(std::move(input)) {}
  std::istringstream in;
  std::ostringstream out, err;
  // Refers to the three streams above, so text a command writes through io can be read back from
  // out and err.
  IO io{in, out, err};
};

TEST(ReadSecret, PipedInputGivesItsFirstLine) {
  struct Case {
    std::string input, want;
  };
  // Every trailing carriage return goes, but blanks stay, since they may belong to the secret.
  // Empty input gives an empty secret, not an error.
  const Case cases[] = {
      {"k-123\n", "k-123"},     {"k-123\r\n", "k-123"},
      {"k-123\r\r\n", "k-123"}, {"k-123\nsecond line\n", "k-123"},
      {"k-123", "k-123"},       {"  k-123 \n", "  k-123 "},
      {"\nk-123\n", ""},        {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    PipedIO piped(c.input);
    auto secret = readSecret(piped.io);
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(*secret, c.want);
    EXPECT_EQ(piped.err.str(), "");  // the line break after a hidden entry is for terminals
  }
}

TEST(ReadSecret, TerminalThatCannotBeReadFails) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  PipedIO piped("");
  // A pipe's read end is an open descriptor but no terminal, so terminal calls on it fail with
  // ENOTTY, whose text ends the message below.
  piped.io.terminalFd = pipeFds[0];

  auto secret = readSecret(piped.io);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().text(),
            "Couldn't read from the terminal: inappropriate ioctl for device");
  EXPECT_EQ(piped.err.str(), "\n");
}

TEST(ReadSecret, TerminalInputIsReadWithoutEcho) {
  testlib::PseudoTerminal pty;
  // Differs from what is typed, so a read from the stream instead of the terminal would show.
  PipedIO piped("not this");
  piped.io.terminalFd = pty.terminal();

  auto secret = pty.readWhileTyping([&piped] { return readSecret(piped.io); }, "s3cret\n");

  ASSERT_TRUE(secret.has_value()) << secret.error().text();
  EXPECT_EQ(*secret, "s3cret");
  EXPECT_EQ(piped.err.str(), "\n");
  // Echo must be back on afterwards, or the user's shell would stay silent.
  EXPECT_TRUE(pty.localFlags() & ECHO);
  EXPECT_EQ(pty.shownBefore('z'), "");
}

TEST(Confirm, SucceedsOnlyOnTheWordAsGiven) {
  const std::string prompt = "Type example.com to confirm: ";
  const std::string refusal = "Nothing changed. Type example.com exactly, or pass --yes.";
  struct Case {
    std::string input;
    bool ok;
  };
  // Blanks around the word are dropped, but case counts. Only the first line is read:
  // "\nexample.com\n" is refused.
  const Case cases[] = {
      {"example.com\n", true},
      {"example.com", true},
      {"  example.com\t\r\n", true},
      {"example.com\r\n", true},
      {"Example.com\n", false},
      {"EXAMPLE.COM\n", false},
      {"example.co\n", false},
      {"example.com.\n", false},
      {"\nexample.com\n", false},
      {"\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    PipedIO piped(c.input);
    auto confirmed = confirm(piped.io, "example.com", false);
    EXPECT_EQ(piped.err.str(), prompt);
    EXPECT_EQ(piped.out.str(), "");
    ASSERT_EQ(confirmed.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(confirmed.error().text(), refusal);
    }
  }
}

TEST(Confirm, YesNeitherAsksNorReads) {
  PipedIO piped("wrong\n");
  piped.io.terminalFd = 0;  // even at a terminal
  EXPECT_TRUE(confirm(piped.io, "example.com", true).has_value());
  EXPECT_EQ(piped.err.str(), "");
  // The line must still be there, which proves that confirm consumed no input.
  std::string left;
  std::getline(piped.in, left);
  EXPECT_EQ(left, "wrong");
}

TEST(Confirm, EmptyWordIsNotConfirmedByAnEmptyInput) {
  PipedIO piped("");
  // The empty input equals the empty word, so comparing alone would confirm it.
  auto confirmed = confirm(piped.io, "", false);
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_EQ(confirmed.error().text(), "Nothing changed. Type  exactly, or pass --yes.");
}

}  // namespace
}  // namespace odx::commands
