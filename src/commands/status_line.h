// A line on standard error that shows what the program is waiting for, rewritten in place: only
// when standard error is a terminal, cut to the terminal's width so that rewriting it never
// leaves a wrapped piece behind, and erased when a signal ends the process. Safe to use from
// several threads at once.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "commands/io.h"
#include "platform/terminal.h"

namespace odx::commands {

class StatusLine {
 public:
  explicit StatusLine(const IO& io);
  // Erases the line, if shown.
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool onTerminal() const { return eraser_.has_value(); }
  // The most characters the line shows; what is longer is cut. Only on a terminal.
  size_t width() const;
  // Shows text in place of what the line showed; nothing without a terminal.
  void show(std::string_view text);
  void erase();
  // Writes a line of its own on standard error, terminal or not, after erasing the status
  // line, which the next show puts back below it.
  void print(std::string_view line);

 private:
  void eraseLocked();

  const IO io_;
  std::mutex mutex_;
  std::optional<platform::ErasedLineOnSignal> eraser_;
  bool shown_ = false;
};

}  // namespace odx::commands
