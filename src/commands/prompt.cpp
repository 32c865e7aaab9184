#include "commands/prompt.h"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "commands/common.h"
#include "platform/terminal.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

// The first line of the input without the line end, whether \n or \r\n. An input that ends or
// fails early gives what was read until then: for a script, a missing line end is no error.
std::string readFirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

Result<std::string> readSecret(IO& io) {
  if (io.terminalFd < 0) return readFirstLine(io.in);
  auto line = platform::readHiddenLine(io.terminalFd);
  // The user's Enter was not echoed, so the next output would follow the prompt on its line.
  io.err << '\n' << std::flush;
  if (!line) return fail(fmt::format("Couldn't read from the terminal: {}", line.error()));
  return std::move(*line);
}

Result<> confirm(IO& io, std::string_view word, bool yes) {
  if (yes) return {};
  io.err << fmt::format("Type {} to confirm: ", word) << std::flush;
  std::string line = readFirstLine(io.in);
  std::string_view typed = trimSpace(line);
  // An empty or closed input never confirms, not even an empty word.
  if (!typed.empty() && typed == word) return {};
  return fail(fmt::format("Nothing changed. Type {} exactly, or pass --yes.", word));
}

}  // namespace odx::commands
