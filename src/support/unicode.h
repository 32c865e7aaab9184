// The character properties the program needs, from tables generated at build time from the
// Unicode Character Database: the same answers on every system, whatever its own libraries know.
#pragma once

namespace odx::unicode {

// A letter, mark, number, punctuation or symbol: what a terminal shows as a visible character.
// Spaces, controls, format characters, surrogates, private use and unassigned code points are
// not printable.
bool isPrintable(char32_t rune);

// The White_Space property: ASCII space, tab and line breaks, U+0085, the no-break and the other
// wide spaces, U+2028 and U+2029.
bool isWhiteSpace(char32_t rune);

// The simple lower-case mapping ('É' is 'é'); a code point without one maps to itself.
char32_t toLower(char32_t rune);

// The simple case folding, under which two texts that differ only in case compare equal
// ('ẞ' and 'ß' both fold to 'ß'); a code point without one maps to itself.
char32_t foldCase(char32_t rune);

}  // namespace odx::unicode
