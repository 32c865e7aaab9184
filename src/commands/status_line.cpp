/*
 * Keeps one status line on the terminal current: show, print and erase write under one mutex, and
 * shown_ records whether there is text to clear.
 */
#include "commands/status_line.h"

#include <ostream>

#include "textout/terminal_safe.h"

namespace odx::commands {

StatusLine::StatusLine(const IO& io) : io_(io) {
  if (io.errTerminalFd >= 0) eraser_.emplace(io.errTerminalFd);
}

StatusLine::~StatusLine() {
  erase();
}

// A terminal of unknown width counts as 80 columns, which leaves 79 for text.
size_t StatusLine::width() const {
  // The last column stays free: a line that fills it wraps on some terminals.
  return static_cast<size_t>(platform::terminalColumns(io_.errTerminalFd).value_or(80)) - 1;
}

void StatusLine::show(std::string_view text) {
  if (!eraser_) return;
  const size_t most = width();
  std::lock_guard lock(mutex_);
  io_.err << platform::kEraseLine << textout::terminalSafeShortened(text, most) << std::flush;
  shown_ = true;
}

void StatusLine::erase() {
  std::lock_guard lock(mutex_);
  eraseLocked();
}

void StatusLine::print(std::string_view line) {
  std::lock_guard lock(mutex_);
  eraseLocked();
  io_.err << textout::terminalSafe(line) << '\n' << std::flush;
}

// The caller holds mutex_; it is not recursive, so print calls this rather than erase.
void StatusLine::eraseLocked() {
  if (!shown_) return;
  io_.err << platform::kEraseLine << std::flush;
  shown_ = false;
}

}  // namespace odx::commands
