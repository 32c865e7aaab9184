/*
 * Holds both ends of one openpty pair: keys go in at the controller, where echo also comes back,
 * and mode flags are read from the terminal end.
 */
#include "testlib/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <thread>

namespace odx::testlib {

PseudoTerminal::PseudoTerminal() {
  if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
  }
}

PseudoTerminal::~PseudoTerminal() {
  ::close(controller_);
  ::close(terminal_);
}

void PseudoTerminal::type(std::string_view keys) const {
  // ASSERT_EQ leaves only this method, so the caller goes on after a short write.
  ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

tcflag_t PseudoTerminal::localFlags() const {
  termios mode{};
  EXPECT_EQ(::tcgetattr(terminal_, &mode), 0);
  return mode.c_lflag;
}

bool PseudoTerminal::waitForEchoOff() const {
  for (int i = 0; i < 5000; ++i) {
    if (!(localFlags() & ECHO)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The marker must not occur in earlier output, or the result stops there. The five-second limit
// applies to each byte, not the whole.
std::string PseudoTerminal::shownBefore(char marker) const {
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

}  // namespace odx::testlib
