#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace odx::terminal {
namespace {

// A pseudo-terminal: the test types into the controller side, the code reads the other side.
class Pty {
 public:
  Pty() {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
    }
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() {
    ::close(controller_);
    ::close(terminal_);
  }
  int terminal() const { return terminal_; }

  void type(std::string_view keys) const {
    ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  tcflag_t localFlags() const {
    termios mode;
    EXPECT_EQ(::tcgetattr(terminal_, &mode), 0);
    return mode.c_lflag;
  }

  // True once the reader has switched echo off, so that what the test types next is hidden.
  bool waitForEchoOff() const {
    for (int i = 0; i < 5000; ++i) {
      if (!(localFlags() & ECHO)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Reads a hidden line while the test types the keys once echo is off. A line that never
  // ends fails the test instead of hanging it.
  std::expected<std::string, std::string> readWhileTyping(std::string_view keys) const {
    auto line = std::async(std::launch::async, [this] { return readHiddenLine(terminal_); });
    if (!waitForEchoOff()) ADD_FAILURE() << "echo stayed on";
    type(keys);
    if (line.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the line did not end";
      type("\n");
    }
    return line.get();
  }

  // What the terminal showed (echoed) up to the marker the test types once echo is back on.
  // Echo is written in order, so anything echoed earlier arrives before the marker.
  std::string shownBefore(char marker) const {
    type(std::string(1, marker));
    std::string shown;
    for (;;) {
      pollfd ready = {controller_, POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) return shown + "<timed out>";
      char c;
      if (::read(controller_, &c, 1) != 1) return shown + "<read failed>";
      if (c == marker) return shown;
      shown.push_back(c);
    }
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

TEST(IsTerminal, TellsTerminalsFromOtherInputs) {
  Pty pty;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int devNull = ::open("/dev/null", O_RDONLY);

  EXPECT_TRUE(isTerminal(pty.terminal()));
  EXPECT_FALSE(isTerminal(pipeFds[0]));
  EXPECT_FALSE(isTerminal(devNull));
  EXPECT_FALSE(isTerminal(-1));

  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(devNull);
}

TEST(ReadHiddenLine, ShowsNothingAndRestoresTheMode) {
  Pty pty;
  // A terminal left without CR-to-NL translation, where the Enter key (CR) must still end the
  // line, and with ECHONL, which would echo the line end even with echo off.
  termios before;
  ASSERT_EQ(::tcgetattr(pty.terminal(), &before), 0);
  before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  before.c_lflag |= ECHONL;
  ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &before), 0);

  auto line = pty.readWhileTyping("s3cret\r");

  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(*line, "s3cret");
  termios after;
  ASSERT_EQ(::tcgetattr(pty.terminal(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(pty.shownBefore('z'), "");
}

TEST(ReadHiddenLine, ReadsOneLineAsTyped) {
  struct Case {
    std::string typed, want, left;
  };
  const Case cases[] = {
      {"s3cret\n", "s3cret", ""},
      {"  kept as typed \t\n", "  kept as typed \t", ""},
      {"first\nsecond\n", "first", "second\n"},
      {"\x04", "", ""},  // Ctrl-D on an empty line: the end of the input, no error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    Pty pty;
    auto line = pty.readWhileTyping(c.typed);

    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, c.want);
    if (!c.left.empty()) {
      std::string rest(c.left.size() + 8, '\0');
      ssize_t n = ::read(pty.terminal(), rest.data(), rest.size());
      EXPECT_EQ(rest.substr(0, n < 0 ? 0 : n), c.left);
    }
  }
}

TEST(ReadHiddenLine, NotATerminalFailsWithTheSystemReason) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  auto line = readHiddenLine(pipeFds[0]);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "inappropriate ioctl for device");
}

TEST(ReadHiddenLine, CtrlCPutsEchoBackBeforeTheProcessEnds) {
  Pty pty;
  ASSERT_TRUE(pty.localFlags() & ECHO);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGINT, SIG_DFL);  // as in an interactive program, whatever ran the tests
    (void)readHiddenLine(pty.terminal());
    ::_exit(0);
  }
  bool hidden = pty.waitForEchoOff();
  ::kill(child, hidden ? SIGINT : SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(hidden);

  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(pty.localFlags() & ECHO);
}

}  // namespace
}  // namespace odx::terminal
