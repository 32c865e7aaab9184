// Reading from the user: a secret, unseen at a terminal, and a typed confirmation.
#pragma once

#include <string>
#include <string_view>

#include "commands/io.h"
#include "support/error.h"

namespace odx::commands {

// At a terminal: one line with echo off, then a line feed on the error output; the text as
// typed. Otherwise the first line of the input without its trailing \r and \n characters; the
// end of the input is not an error.
Result<std::string> readSecret(IO& io);

// Unless yes, asks "Type %s to confirm: " on the error output and succeeds only when the line
// typed, trimmed, is exactly word.
Result<> confirm(IO& io, std::string_view word, bool yes);

}  // namespace odx::commands
