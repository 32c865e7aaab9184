// Character sets for the mailbox parser: UTF-8 as the parser reads it, and other sets
// converted to UTF-8 by the system's converter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace odx::mail::detail {

// Whether the text is well-formed UTF-8: no overlong forms, surrogates, values past
// U+10FFFF or cut sequences.
bool isValidUtf8(std::string_view text);

// The length of the UTF-8 sequence that starts with this byte (1 for ASCII), for text that
// is known to be valid.
size_t sequenceLength(unsigned char lead);

// The bytes read in the named character set and written as UTF-8; nullopt when the system does
// not know the set or the bytes are not valid in it. The name is used as given: callers pass
// only plain names, never iconv's "//" options.
std::optional<std::string> toUtf8(std::string_view charset, std::string_view bytes);

}  // namespace odx::mail::detail
