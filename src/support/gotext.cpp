/*
 * Writes text in quoted, escaped or list form and reads integers with optional base prefixes. The
 * quoting functions that take a text, and runeCount, walk it with decodeRune and advance by the
 * size it returns, which is at least 1, so their loops end on broken UTF-8 too. Decoded runes pass
 * through appendEscapedRune, which picks between the rune itself and an escape, while invalid
 * bytes are written as hex. parseInteger shares no helper with the rest.
 */
#include "support/gotext.h"

#include <unicode/uchar.h>

#include <limits>

namespace odx {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool isPrintable(char32_t rune) {
  if (rune == U' ') return true;
  constexpr uint32_t kShown = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(rune)) & kShown) != 0;
}

// Pads with zeros to exactly that many digits, highest first: 0x7F with 4 digits takes shifts 12,
// 8, 4 and 0 and gives "007f".
void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t rune, char quoteChar) {
  // Tested before isPrintable, because quotes and backslashes are printable too and would
  // otherwise go out bare.
  if (rune == static_cast<char32_t>(quoteChar) || rune == U'\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (isPrintable(rune)) {
    appendUtf8(out, rune);
    return;
  }
  switch (rune) {
    case U'\a':
      out += "\\a";
      return;
    case U'\b':
      out += "\\b";
      return;
    case U'\f':
      out += "\\f";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < U' ' || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

bool validRune(char32_t rune) {
  return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF);
}

}  // namespace

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are invalid, and
// an invalid sequence yields its first byte alone so the caller can escape it.
DecodedRune decodeRune(std::string_view text, size_t at) {
  // The offset must lie inside the text, since the lead byte is read before any length is checked.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  const size_t left = text.size() - at;
  const DecodedRune bad{lead, 1, false};
  if (lead < 0x80) return {lead, 1, true};
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong ASCII, and
  // leads above 0xF4 would pass U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return bad;
  if (lead < 0xE0) {
    if (left < 2 || !isContinuation(byte(1))) return bad;
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2, true};
  }
  // The second byte's allowed range rules out overlong forms and surrogates.
  unsigned char low = 0x80, high = 0xBF;
  // Below A0 after E0 the value would fit in two bytes, and above 9F after ED it would be a
  // surrogate. Below 90 after F0 it would fit in three bytes, and above 8F after F4 it would pass
  // U+10FFFF.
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

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
    } else {
      appendEscapedRune(out, d.rune, '"');
    }
    i += d.size;
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t rune) {
  // Surrogates and values past U+10FFFF become the replacement character before anything is
  // escaped.
  if (!validRune(rune)) rune = 0xFFFD;
  std::string out = "'";
  appendEscapedRune(out, rune, '\'');
  out += '\'';
  return out;
}

std::string quoteRaw(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    const bool control = d.rune < U' ' && d.rune != U'\t';
    if (!d.valid || control || d.rune == U'`' || d.rune == 0x7F || d.rune == 0xFEFF) {
      return quote(text);
    }
    i += d.size;
  }
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

size_t runeCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += decodeRune(text, i).size) ++count;
  return count;
}

std::expected<int64_t, std::string> parseInteger(std::string_view text) {
  const std::unexpected<std::string> invalid("invalid syntax");
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return invalid;

  unsigned base = 10;
  // A base prefix counts as a digit for the underscore rule, so "0x_1F" is fine. A bare
  // leading 0 selects octal and is itself a digit of the number.
  bool sawDigit = false;
  // A lone "0" is too short for this branch and is read as decimal zero.
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      default:
        base = 8;
        break;
    }
    // After a bare leading 0 nothing is removed, so the loop reads that 0 as a digit: "017" gives
    // 15 and "0_7" is accepted.
    if (base != 8 || text[1] == 'o' || text[1] == 'O') {
      text.remove_prefix(2);
      sawDigit = true;
    }
  }

  uint64_t value = 0;
  bool overflow = false;
  bool digits = false;
  bool lastUnderscore = false;
  for (char c : text) {
    if (c == '_') {
      if (!sawDigit || lastUnderscore) return invalid;
      lastUnderscore = true;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return invalid;
    }
    if (digit >= base) return invalid;
    // The loop goes on after an overflow, so that a bad character further on is still reported as
    // invalid syntax. The wrapped value is never returned.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
    sawDigit = digits = true;
    lastUnderscore = false;
  }
  // Turns away a prefix without digits, such as "0x", and a trailing underscore.
  if (!digits || lastUnderscore) return invalid;

  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (overflow || value > kLimit || (!negative && value == kLimit)) {
    return std::unexpected<std::string>("value out of range");
  }
  // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (negative)
    return value == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace odx
