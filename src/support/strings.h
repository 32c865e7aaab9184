// Small operations on texts: trimming, lower case, comparing without case, padding and joining.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace odx {

// Sets of characters to trim.
inline constexpr std::string_view blanks = " \t";
inline constexpr std::string_view jsonSpace = " \t\n\r";       // what JSON allows between tokens
inline constexpr std::string_view asciiSpace = " \t\n\v\f\r";  // blanks and line and page breaks

// The text without the bytes of cutset at its start, its end, or both.
std::string_view trimLeft(std::string_view text, std::string_view cutset);
std::string_view trimRight(std::string_view text, std::string_view cutset);
std::string_view trim(std::string_view text, std::string_view cutset);

// The text without Unicode white space (the White_Space property: ASCII space, tab and line
// breaks, the no-break and other wide spaces, U+0085, U+2028, U+2029) at either end.
std::string_view trimSpace(std::string_view text);

// The text with each code point in its simple Unicode lower case ("ÉCHEC" is "échec"); bytes
// that start no valid UTF-8 sequence stay as they are.
std::string lowerCase(std::string_view text);

// Whether the texts are equal under Unicode simple case folding ("ΣΑΣ" and "σας", "CAFÉ" and
// "café"; not "STRASSE" and "straße", which only full folding makes equal). A byte that starts
// no valid UTF-8 sequence equals only the same byte, never a code point.
bool equalFold(std::string_view a, std::string_view b);

// The text followed by blanks up to width code points; a longer text as it is.
std::string padRight(std::string_view text, size_t width);

// The items with the separator between each two: join({"a", "b"}, ", ") is "a, b".
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace odx
