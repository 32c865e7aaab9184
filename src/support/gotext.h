// The text conventions the program's messages are written in: quoted values, lists and
// integers as the command line reads them.
#pragma once

#include <cstdint>
#include <expected>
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

// A list of texts as "[a b c]".
std::string listText(const std::vector<std::string>& items);

// One code point of UTF-8 text at a byte offset. Strict: overlong forms, surrogates and values
// past U+10FFFF are invalid, and an invalid sequence yields its first byte alone (size 1).
struct DecodedRune {
  char32_t rune;
  size_t size;
  bool valid;
};
DecodedRune decodeRune(std::string_view text, size_t at);

// Appends a code point encoded as UTF-8.
void appendUtf8(std::string& out, char32_t rune);

// Number of code points in UTF-8 text (an invalid byte counts as one).
size_t runeCount(std::string_view text);

// An integer as the command line reads it: optional sign; 0x/0X, 0b/0B, 0o/0O or a bare
// leading 0 for hexadecimal, binary and octal, else decimal; one underscore allowed between
// digits and after a base prefix; must fit in 64 bits. On failure, a short reason such as
// "invalid syntax" or "value out of range".
std::expected<int64_t, std::string> parseInteger(std::string_view text);

}  // namespace odx
