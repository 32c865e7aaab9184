// The terminal: whether an input is an interactive console, and reading a line unseen. POSIX
// terminals through termios, the Windows console through its input mode.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace odx::platform {

bool isTerminal(int fd);

// Reads one line from the terminal on fd with echo switched off, restoring the terminal's mode
// afterwards whatever happens. The line end is not part of the result. Fails with the
// system's reason.
std::expected<std::string, std::string> readHiddenLine(int fd);

// The width of the terminal on fd, in columns; none when fd is no terminal or its width is unknown.
std::optional<int> terminalColumns(int fd);

// For as long as it lives, a signal that ends the process (Ctrl-C, a closed terminal, a kill)
// first erases the line that the program keeps rewriting in place on the terminal fd, so that
// the shell's prompt comes back on a clean line, and then ends the process as it would have
// ended it. Several may live at once, on any threads, for the same terminal: the first one's
// set-up holds until the last of them has gone.
class ErasedLineOnSignal {
 public:
  explicit ErasedLineOnSignal(int fd);
  ~ErasedLineOnSignal();
  ErasedLineOnSignal(const ErasedLineOnSignal&) = delete;
  ErasedLineOnSignal& operator=(const ErasedLineOnSignal&) = delete;
};

// What erases the line the cursor is on and puts the cursor at its start.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace odx::platform
