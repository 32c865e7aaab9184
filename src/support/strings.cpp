#include "support/strings.h"

#include <cstdint>

#include "support/unicode.h"
#include "support/utf8.h"

namespace odx {

std::string_view trimLeft(std::string_view text, std::string_view cutset) {
  const size_t first = text.find_first_not_of(cutset);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimRight(std::string_view text, std::string_view cutset) {
  const size_t last = text.find_last_not_of(cutset);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view cutset) {
  return trimRight(trimLeft(text, cutset), cutset);
}

std::string_view trimSpace(std::string_view text) {
  const auto isSpace = [](const DecodedRune& d) {
    return d.valid && unicode::isWhiteSpace(d.rune);
  };
  size_t start = 0;
  while (start < text.size()) {
    const DecodedRune d = decodeRune(text, start);
    if (!isSpace(d)) break;
    start += d.size;
  }
  // The end of the last code point that is not white space.
  size_t end = start;
  for (size_t i = start; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    i += d.size;
    if (!isSpace(d)) end = i;
  }
  return text.substr(start, end - start);
}

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (d.valid) {
      appendUtf8(out, unicode::toLower(d.rune));
    } else {
      out += text[i];
    }
    i += d.size;
  }
  return out;
}

namespace {

// The next unit of a text for comparison, advancing pos: a code point folded with Unicode simple
// case folding, or, for a byte that starts no valid UTF-8 sequence, that byte set apart from
// every code point, so that it only ever equals the same byte.
uint32_t nextFoldedUnit(std::string_view text, size_t& pos) {
  constexpr uint32_t invalidByteBase = 0x110000;
  DecodedRune decoded = decodeRune(text, pos);
  pos += decoded.size;
  if (!decoded.valid) return invalidByteBase + static_cast<uint32_t>(decoded.rune);
  return static_cast<uint32_t>(unicode::foldCase(decoded.rune));
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (nextFoldedUnit(a, i) != nextFoldedUnit(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string padRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t length = runeCount(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

}  // namespace odx
