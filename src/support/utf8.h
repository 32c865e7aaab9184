// UTF-8 text: decoding one code point at a time, encoding, counting and checking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace odx {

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

// Whether every byte belongs to a valid UTF-8 sequence.
bool isValidUtf8(std::string_view text);

}  // namespace odx
