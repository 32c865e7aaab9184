// Numbers read from text: flag values, header values, ids and fixed-width fields.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace odx {

// An integer as the command line reads it: optional sign; 0x/0X, 0b/0B, 0o/0O or a bare
// leading 0 for hexadecimal, binary and octal, else decimal; one underscore allowed between
// digits and after a base prefix; must fit in 64 bits. On failure, a short reason such as
// "invalid syntax" or "value out of range".
std::expected<int64_t, std::string> parseInteger(std::string_view text);

// Decimal digits 0-9 and nothing else (no sign, blank or base prefix), as a value that fits
// in 64 bits; nothing for an empty text.
std::optional<uint64_t> parseDigits(std::string_view text);

// An optional sign, then decimal digits and nothing else, as a value that fits in int64_t.
std::optional<int64_t> parseDecimal(std::string_view text);

// 0-15 for a hexadecimal digit in either case, -1 for any other byte.
int hexDigitValue(char c);

}  // namespace odx
