// Values as the program's messages show them: quoted texts and characters, and lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace odx {

// A text in double quotes: " and \ escaped; \a \b \f \n \r \t \v as such; other control
// characters and invalid UTF-8 bytes as \x..; non-printable code points as \u.... or \U........;
// printable Unicode kept as it is.
std::string quote(std::string_view text);

// One character in single quotes, escaped the same way ('\'' for the quote itself).
std::string quoteRune(char32_t rune);

// A text in back quotes when it can stand there unchanged (valid UTF-8 without back quotes
// or control characters other than tab), else as quote() writes it.
std::string quoteRaw(std::string_view text);

// A code point written as quote() writes one it does not show: \n, \x1b, \u202e, \U000e0001.
void appendRuneEscape(std::string& out, char32_t rune);

// A byte written as \xff: how quote() shows a byte that is not valid UTF-8.
void appendByteEscape(std::string& out, unsigned char byte);

// A list of texts as "[a b c]".
std::string listText(const std::vector<std::string>& items);

}  // namespace odx
