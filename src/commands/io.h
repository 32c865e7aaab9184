// What a command reads from and writes to.
#pragma once

#include <iosfwd>

namespace odx::commands {

struct IO {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // The process's standard input when it is a terminal, else -1: only then is a secret read
  // with echo off.
  int terminalFd = -1;
  // The process's standard error when it is a terminal, else -1: only then is a line of
  // progress shown on it, rewritten in place.
  int errTerminalFd = -1;
};

}  // namespace odx::commands
