// How an error reads: on standard error at the end of a command, and as an assistant's tool
// result.
#pragma once

#include <iosfwd>
#include <string>

#include "support/error.h"

namespace odx::commands {

// "Error: %s\n" with describeError.
void printError(std::ostream& err, const Error& error);

// The error's text, then "\n  field: detail" for each field error of the service's Problem,
// made safe for a terminal and plain for an assistant to read: control characters and the
// invisible and direction-changing ones from outside are shown as escapes
// (textout/terminal_safe.h); the program's own line breaks stay.
std::string describeError(const Error& error);

}  // namespace odx::commands
