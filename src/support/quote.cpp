/*
 * Builds quoted and listed text for messages. quote and quoteRune send each valid rune through
 * appendEscapedRune, which keeps printable ones and hands the others to appendRuneEscape; bytes
 * that are not valid UTF-8 go to appendByteEscape instead. quoteRaw first scans the whole text and
 * falls back to quote at the first character that cannot stand in back quotes.
 */
#include "support/quote.h"

#include <cstdint>

#include "support/strings.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace odx {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isPrintable(char32_t rune) {
  return rune == U' ' || unicode::isPrintable(rune);
}

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHexDigits[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, char32_t rune, char quoteChar) {
  // A quote of the other sort is not escaped: quoteRune writes a double quote bare, and quote does
  // the same with an apostrophe.
  if (rune == static_cast<char32_t>(quoteChar) || rune == U'\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (isPrintable(rune)) {
    appendUtf8(out, rune);
    return;
  }
  appendRuneEscape(out, rune);
}

bool validRune(char32_t rune) {
  return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF);
}

}  // namespace

void appendRuneEscape(std::string& out, char32_t rune) {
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
  // The cast loses nothing, as the rune is at most 0x7F here.
  if (rune < U' ' || rune == 0x7F) {
    appendByteEscape(out, static_cast<unsigned char>(rune));
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte, 2);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!d.valid) {
      appendByteEscape(out, static_cast<unsigned char>(text[i]));
    } else {
      appendEscapedRune(out, d.rune, '"');
    }
    // An invalid sequence advances by one byte, so its remaining bytes are decoded afresh.
    i += d.size;
  }
  out += '"';
  return out;
}

std::string quoteRune(char32_t rune) {
  // Replaced up front, so no escape for a surrogate or an out-of-range value is written.
  if (!validRune(rune)) rune = 0xFFFD;
  std::string out = "'";
  appendEscapedRune(out, rune, '\'');
  out += '\'';
  return out;
}

std::string quoteRaw(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    // Tab is let through because it can stand unchanged in back quotes.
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
  // Appended rather than written "[" + join(...) + "]": GCC 12 at -O3 takes the insertion at the
  // front of the joined text for an overlapping copy (-Wrestrict), which it is not.
  std::string out = "[";
  // Items are neither quoted nor escaped, so one holding a blank looks like two.
  out += join(items, " ");
  out += ']';
  return out;
}

}  // namespace odx
