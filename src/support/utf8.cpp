/*
 * Decodes and encodes UTF-8 one code point at a time. Counting and validating both walk the text
 * by the size that decodeRune reports, which is at least 1 even for bad input, so the walks always
 * end.
 */
#include "support/utf8.h"

namespace odx {
namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

// The offset must be below text.size(), since the lead byte is read before any length check.
DecodedRune decodeRune(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const size_t left = text.size() - at;
  // A failed decode carries the raw lead byte in rune, with valid telling it apart from a real
  // code point.
  const DecodedRune bad{lead, 1, false};
  if (lead < 0x80) return {lead, 1, true};
  // Refuses stray continuation bytes (80 to BF), leads that could only begin overlong forms (C0,
  // C1) and those past U+10FFFF (F5 and up).
  if (lead < 0xC2 || lead > 0xF4) return bad;
  if (lead < 0xE0) {
    if (left < 2 || !isContinuation(byte(1))) return bad;
    // C3 A9 gives 3 << 6 | 0x29, which is U+00E9.
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
  }
  // The second byte's allowed range rules out overlong forms and surrogates.
  unsigned char low = 0x80, high = 0xBF;
  // These bounds make U+0800 the least value after E0, U+D7FF the greatest after ED, U+10000 the
  // least after F0 and U+10FFFF the greatest after F4.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (left < 2 || byte(1) < low || byte(1) > high) return bad;
  if (lead < 0xF0) {
    if (left < 3 || !isContinuation(byte(2))) return bad;
    return {
        static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)),
        3, true};
  }
  if (left < 4 || !isContinuation(byte(2)) || !isContinuation(byte(3))) return bad;
  return {static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
          4, true};
}

void appendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

size_t runeCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += decodeRune(text, i).size) ++count;
  return count;
}

bool isValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

}  // namespace odx
