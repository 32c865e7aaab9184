// Output helpers shared by every command: OK lines, tables and JSON.
#pragma once

#include <fmt/format.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"

namespace odx::textout {

// Every text below reaches the output through terminalSafe (textout/terminal_safe.h): names
// and messages from the service may hold control characters, which are shown as escapes.

// "OK: " + text + "\n", nothing when jsonOutput (the command's --output json). The text is
// printed as it is, never as a format.
void OK(std::ostream& out, bool jsonOutput, std::string_view text);

template <class A0, class... A>
void OK(std::ostream& out, bool jsonOutput, fmt::format_string<A0, A...> format, A0&& a0,
        A&&... rest) {
  OK(out, jsonOutput,
     std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(rest)...)));
}

// One line of text for people (a note, a hint, a status), then a line feed. Unlike OK it is
// written in either mode: callers print it in text mode only.
void Line(std::ostream& out, std::string_view text);

template <class A0, class... A>
void Line(std::ostream& out, fmt::format_string<A0, A...> format, A0&& a0, A&&... rest) {
  Line(out, std::string_view(fmt::format(format, std::forward<A0>(a0), std::forward<A>(rest)...)));
}

class ColumnWriter;

// A table being written: rows are buffered and aligned by Flush. A cell's width is that of
// its visible form, so a tab or an escape sequence in a cell stays inside it.
class Grid {
 public:
  explicit Grid(std::ostream& out);
  ~Grid();
  Grid(Grid&&) noexcept;
  Grid& operator=(Grid&&) noexcept;

  void Row(const std::vector<std::string>& cells);
  void Flush();

 private:
  std::unique_ptr<ColumnWriter> writer_;
};

// Starts a table with its header row.
Grid Columns(std::ostream& out, const std::vector<std::string>& header);

// A JSON text from the service re-indented by two blanks per level, then a line feed: every
// token as it came, only the white space changed. Anything but one JSON value fails with
// "failed to format output: %w", and nothing is written then.
Result<> printRaw(std::ostream& out, std::string_view answer);

// A list of raw JSON texts from the service as one JSON array, indented by two blanks per
// level, then a line feed. "[]" for none. Fails with "failed to format output: %w".
Result<> Indented(std::ostream& out, const std::vector<std::string>& rawItems);

// A value the program built, keys sorted, indented by two blanks, then a line feed. It is
// written as it is encoded, a piece at a time, so that a large value is never held twice.
Result<> Indented(std::ostream& out, const nlohmann::json& value);

// The same for a person to read on a terminal: the hidden characters in its strings (controls,
// and the invisible and direction-changing ones) are written as \u escapes too
// (jsontext::Escapes::hidden), so that what is shown is still the same JSON.
Result<> IndentedVisible(std::ostream& out, const nlohmann::json& value);

// A JSON text from the service written as Indented writes a value the program built (the keys
// of every object sorted, '<', '>' and '&' escaped), but with every number and string as the
// service wrote it. Fails with "failed to format output: %w".
Result<> IndentedSorted(std::ostream& out, std::string_view json);

}  // namespace odx::textout
