#include "support/base64.h"

#include <algorithm>
#include <cstdint>

namespace odx {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

void appendBase64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  const size_t size = start + base64Length(bytes.size());
  // The room grows by doubling, as append's does: resize_and_overwrite alone may grow it to the
  // exact size asked, and then a text appended piece by piece (a file of unknown size, read
  // from a pipe) would be copied whole for every piece.
  if (size > out.capacity()) out.reserve(std::max(size, 2 * out.capacity()));
  // Written in place, without a check of the capacity for every character: attachments run to
  // tens of MiB.
  out.resize_and_overwrite(size, [&](char* text, size_t length) {
    char* to = text + start;
    auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
      *to++ = kAlphabet[group >> 18];
      *to++ = kAlphabet[(group >> 12) & 0x3f];
      *to++ = kAlphabet[(group >> 6) & 0x3f];
      *to++ = kAlphabet[group & 0x3f];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
      uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
      *to++ = kAlphabet[group >> 18];
      *to++ = kAlphabet[(group >> 12) & 0x3f];
      *to++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
      *to++ = '=';
    }
    return length;
  });
}

std::optional<size_t> base64DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!inAlphabet(text[i])) return std::nullopt;
  }
  return text.size() / 4 * 3 - padding;
}

}  // namespace odx
