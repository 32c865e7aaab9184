#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/posix/ending_signals.h"
#include "platform/system_error.h"

namespace odx::platform {

namespace {

// A signal that ends the process (Ctrl-C, a closed terminal) must not leave the user's shell
// without echo, so while echo is off these signals first put the terminal back. The state is
// process-wide, as signal handlers are, so hidden reads take turns.
std::mutex hiddenReadTurn;
volatile sig_atomic_t restoreFd = -1;
termios restoreState;
platform::EndingSignalHandlers echoRestorers;

extern "C" void restoreTerminalAndResignal(int signal) {
  int savedErrno = errno;
  if (restoreFd >= 0) ::tcsetattr(restoreFd, TCSANOW, &restoreState);
  echoRestorers.resignal(signal);
  errno = savedErrno;
}

void installSignalRestore(int fd, const termios& state) {
  restoreState = state;
  restoreFd = fd;
  echoRestorers.install(restoreTerminalAndResignal);
}

void removeSignalRestore() {
  echoRestorers.remove();
  restoreFd = -1;
}

// Platform: echo off for as long as the guard lives, and the terminal's own mode back after.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) {
      error_ = errno;
      return;
    }
    termios hidden = saved_;
    // ECHONL would still echo the Enter that ends the secret.
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // A line that Enter ends and Ctrl-C interrupts, whatever mode the terminal was left in.
    hidden.c_lflag |= ICANON | ISIG;
    hidden.c_iflag |= ICRNL;
    installSignalRestore(fd, saved_);
    if (::tcsetattr(fd, TCSANOW, &hidden) != 0) {
      error_ = errno;
      removeSignalRestore();
      return;
    }
    active_ = true;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    removeSignalRestore();
  }
  // The errno that kept echo on, or 0.
  int error() const { return error_; }

 private:
  int fd_;
  termios saved_ = {};
  int error_ = 0;
  bool active_ = false;
};

}  // namespace

bool isTerminal(int fd) {
  return fd >= 0 && ::isatty(fd) == 1;
}

std::expected<std::string, std::string> readHiddenLine(int fd) {
  std::lock_guard turn(hiddenReadTurn);
  EchoOff echoOff(fd);
  if (echoOff.error() != 0) return std::unexpected(systemReason(echoOff.error()));

  // One byte at a time, so that what follows the line stays for the next reader.
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemReason(errno));
    if (n == 0) return line;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace odx::platform
