// How an error reads: on standard error at the end of a command, and as an assistant's tool
// result.
#pragma once

#include <iosfwd>
#include <string>

#include "support/error.h"

namespace odx::commands {

// "Error: %s\n" with describeError, its texts made safe for a terminal: control characters
// from the service are shown as escapes; the program's own line breaks stay.
void printError(std::ostream& err, const Error& error);

// The error's text, then "\n  field: detail" for each field error of the service's Problem.
std::string describeError(const Error& error);

}  // namespace odx::commands
