// A pseudo-terminal for tests of hidden input: the test types into the controller side, the
// code under test reads the terminal side.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>

namespace odx::testlib {

class PseudoTerminal {
 public:
  // Opens the pair; a failure fails the test.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The side a program reads as its terminal.
  int terminal() const { return terminal_; }

  // Types the keys, as a user at the terminal would.
  void type(std::string_view keys) const;

  // The terminal's local mode flags (ECHO among them).
  tcflag_t localFlags() const;

  // True once the reader has switched echo off, so that what the test types next is hidden;
  // false when echo stays on for five seconds.
  bool waitForEchoOff() const;

  // Runs read on a thread of its own and types the keys once it has switched echo off. A read
  // that never switches echo off, or does not end within five seconds, fails the test, and a
  // line feed is typed so that it ends instead of hanging the test.
  template <class Read>
  auto readWhileTyping(Read read, std::string_view keys) const {
    auto line = std::async(std::launch::async, std::move(read));
    if (!waitForEchoOff()) ADD_FAILURE() << "echo stayed on";
    type(keys);
    if (line.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the line did not end";
      type("\n");
    }
    return line.get();
  }

  // What the terminal showed (echoed) up to the marker, which this types once echo is back
  // on. Echo is written in order, so anything echoed earlier arrives before the marker.
  std::string shownBefore(char marker) const;

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

}  // namespace odx::testlib
