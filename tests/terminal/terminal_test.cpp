#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/pseudo_terminal.h"

namespace odx::platform {
namespace {

using testlib::PseudoTerminal;

// Reads a hidden line from the pseudo-terminal while the test types the keys.
std::expected<std::string, std::string> readWhileTyping(const PseudoTerminal& pty,
                                                        std::string_view keys) {
  return pty.readWhileTyping([&pty] { return readHiddenLine(pty.terminal()); }, keys);
}

TEST(IsTerminal, TellsTerminalsFromOtherInputs) {
  PseudoTerminal pty;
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
  PseudoTerminal pty;
  // A terminal left without CR-to-NL translation, where the Enter key (CR) must still end the
  // line, and with ECHONL, which would echo the line end even with echo off.
  termios before;
  ASSERT_EQ(::tcgetattr(pty.terminal(), &before), 0);
  before.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  before.c_lflag |= ECHONL;
  ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &before), 0);

  auto line = readWhileTyping(pty, "s3cret\r");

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
    PseudoTerminal pty;
    auto line = readWhileTyping(pty, c.typed);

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
  PseudoTerminal pty;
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

// Every signal that ends the process erases the line first, then ends it as it would have: a
// closed terminal, a kill, a timer's alarm, SIGUSR1, a real-time signal.
TEST(ErasedLineOnSignal, EverySignalThatEndsTheProcessErasesTheLine) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,  SIGUSR1,      SIGUSR2,
                              SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,  SIGXFSZ,      SIGVTALRM,
                              SIGPROF, SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  for (int signal : signals) {
    SCOPED_TRACE(signal);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // As in a program started from a shell, whatever ran the tests; and no core file.
      std::signal(signal, SIG_DFL);
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ErasedLineOnSignal erased(fds[1]);
      if (::write(fds[1], "Waited 0s", 9) != 9) ::_exit(2);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string shown;
    char buffer[64];
    // Until the line is shown, then until the child's end closes the pipe: ten seconds at most.
    for (int polls = 0; polls < 100; ++polls) {
      pollfd ready{fds[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
      if (shown == "Waited 0s") ::kill(child, signal);
    }
    ::close(fds[0]);
    ::kill(child, SIGKILL);  // should it still run
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(shown, "Waited 0s" + std::string(kEraseLine));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
}

}  // namespace
}  // namespace odx::platform
