#include "commands/error_text.h"

#include <fmt/format.h>

#include <ostream>
#include <string_view>

#include "textout/terminal_safe.h"

namespace odx::commands {

std::string describeError(const Error& error) {
  // With a Problem, the text is the service's detail behind one-line prefixes of the program,
  // so all of it is escaped. Without one, it is the program's own text, which may be laid out
  // in lines (the parser's suggestions) and may quote bytes from outside (a JSON decoder's
  // complaint, a host name): its line feeds and tabs stay.
  auto show = error.problem() ? textout::terminalSafe : textout::terminalSafeLines;
  std::string text = show(error.text());
  if (const Problem* problem = error.problem()) {
    for (const FieldError& fieldError : problem->Errors) {
      text += fmt::format("\n  {}: {}", show(fieldError.Field), show(fieldError.Detail));
    }
  }
  return text;
}

void printError(std::ostream& err, const Error& error) {
  err << "Error: " + describeError(error) + '\n';
}

}  // namespace odx::commands
