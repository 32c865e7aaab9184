// The terminal: whether an input is an interactive console, and reading a line unseen. POSIX
// terminals through termios, the Windows console through its input mode.
#pragma once

#include <expected>
#include <string>

namespace odx::terminal {

bool isTerminal(int fd);

// Reads one line from the terminal on fd with echo switched off, restoring the terminal's mode
// afterwards whatever happens. The line end is not part of the result. Fails with the
// system's reason.
std::expected<std::string, std::string> readHiddenLine(int fd);

}  // namespace odx::terminal
