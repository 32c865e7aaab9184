// Text from outside the program made harmless for a terminal. A name or message from the
// service could otherwise set the window title, write the clipboard, clear the screen, move
// the cursor to forge lines, reverse the order of what follows it, or break a table apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace odx::textout {

// The text with the hidden characters (support/hidden_runes.h: controls, and the invisible and
// direction-changing ones) and each byte that is not valid UTF-8 written as visible escapes, as
// %q writes them (\x1b, \r, \t, \u009b, \u202e, \U000e0041, \xff). Everything else,
// backslashes included, is unchanged.
std::string terminalSafe(std::string_view text);

// The same, but line feeds and tabs are kept: for a text the program laid out in lines (an
// error with suggestions below it) that may quote words from outside.
std::string terminalSafeLines(std::string_view text);

// The terminal-safe text whole when it has at most `most` code points, else its first most - 1
// and "…": it then takes exactly `most` columns of a table or a line (escapes count as shown).
std::string terminalSafeShortened(std::string_view text, size_t most);

}  // namespace odx::textout
