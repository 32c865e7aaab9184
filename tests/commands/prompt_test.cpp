#include "commands/prompt.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace odx::commands {
namespace {

// The standard streams of a command whose input is a pipe holding the given text.
struct PipedIO {
  explicit PipedIO(std::string input) : in(std::move(input)) {}
  std::istringstream in;
  std::ostringstream out, err;
  IO io{in, out, err};
};

TEST(ReadSecret, PipedInputGivesItsFirstLine) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"k-123\n", "k-123"},     {"k-123\r\n", "k-123"},
      {"k-123\r\r\n", "k-123"}, {"k-123\nsecond line\n", "k-123"},
      {"k-123", "k-123"},       {"  k-123 \n", "  k-123 "},
      {"\nk-123\n", ""},        {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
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
  piped.io.terminalFd = pipeFds[0];

  auto secret = readSecret(piped.io);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().text(),
            "Couldn't read from the terminal: inappropriate ioctl for device");
  EXPECT_EQ(piped.err.str(), "\n");
}

// A pseudo-terminal: the test types into the controller side, the code reads the other side.
struct Pty {
  Pty() { EXPECT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    ::close(controller);
    ::close(terminal);
  }
  int controller = -1;
  int terminal = -1;
};

TEST(ReadSecret, TerminalInputIsReadWithoutEcho) {
  Pty pty;
  const int controller = pty.controller, terminal = pty.terminal;
  PipedIO piped("not this");
  piped.io.terminalFd = terminal;

  auto secret = std::async(std::launch::async, [&] { return readSecret(piped.io); });
  termios mode;
  bool hidden = false;
  for (int i = 0; i < 5000 && !hidden; ++i) {
    ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
    hidden = !(mode.c_lflag & ECHO);
    if (!hidden) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::write(controller, "s3cret\n", 7), 7);
  if (secret.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the line did not end";
    ASSERT_EQ(::write(controller, "\n", 1), 1);  // lets the reader finish instead of hanging
  }
  auto result = secret.get();
  EXPECT_TRUE(hidden);

  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "s3cret");
  EXPECT_EQ(piped.err.str(), "\n");
  ASSERT_EQ(::tcgetattr(terminal, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  // With echo back on, a marker is echoed; anything echoed before it would show here.
  ASSERT_EQ(::write(controller, "z", 1), 1);
  std::string shown;
  for (char c = 0; c != 'z';) {
    pollfd ready = {controller, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "shown so far: " << shown;
    ASSERT_EQ(::read(controller, &c, 1), 1);
    if (c != 'z') shown.push_back(c);
  }
  EXPECT_EQ(shown, "");
}

TEST(Confirm, SucceedsOnlyOnTheWordAsGiven) {
  const std::string prompt = "Type example.com to confirm: ";
  const std::string refusal = "Nothing changed. Type example.com exactly, or pass --yes.";
  struct Case {
    std::string input;
    bool ok;
  };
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
    SCOPED_TRACE(testing::PrintToString(c.input));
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
  std::string left;
  std::getline(piped.in, left);
  EXPECT_EQ(left, "wrong");
}

TEST(Confirm, EmptyWordIsNotConfirmedByAnEmptyInput) {
  PipedIO piped("");
  auto confirmed = confirm(piped.io, "", false);
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_EQ(confirmed.error().text(), "Nothing changed. Type  exactly, or pass --yes.");
}

}  // namespace
}  // namespace odx::commands
